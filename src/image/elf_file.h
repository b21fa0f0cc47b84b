#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "image/byte_stream.h"

namespace tolvane {

// One PT_LOAD segment with bytes in the file: `size` bytes at `offset` of the file, to be
// placed at physical address `address`. Zero-filled memory (.bss, .stack) is no part of it.
struct ElfSegment {
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct ElfProgram {
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;  // in program header order
};

// An ELF32 big-endian SuperH executable's header and program headers. Every offset and size
// is checked against the file's length; what is wrong is told in `error` as
// "Illegal ELF Format (...) [name]".
class ElfFile {
 public:
  // False, with `error` set, when the file cannot be opened (empty error) or is no ELF32
  // big-endian SuperH file with at least one segment of loadable bytes lying in the file.
  bool Open(const std::string& name, std::string& error);
  const ElfProgram& Program() const { return program_; }
  // Appends segment bytes [from, from + n) to `stream` at its position; false when the
  // file could not be read.
  bool CopySegment(const ElfSegment& segment, uint32_t from, uint32_t n, ByteStream& stream);

 private:
  bool ReadAt(uint64_t offset, void* out, std::size_t n);

  std::filebuf file_;
  uint64_t length_ = 0;
  ElfProgram program_;
};

// True when the file begins with the ELF magic number.
bool HasElfMagic(const std::string& name);

}  // namespace tolvane
