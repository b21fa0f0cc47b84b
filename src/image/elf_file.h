#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_pipeline.h"
#include "image/load_result.h"

namespace tolvane {

// Bytes of the file to place at a load address: a section with contents, or (in a file
// without section headers) a segment's bytes less the ELF headers.
struct ElfPiece {
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct ElfProgram {
  uint32_t entry = 0;
  std::vector<ElfPiece> pieces;  // in section (or program header) order
};

// An ELF32 big-endian SuperH executable's headers. Every offset and size is checked
// against the file's length; what is wrong is told in `error` as
// "Illegal ELF Format (...) [name]".
class ElfFile {
 public:
  // False, with `error` set, when the file cannot be opened (empty error) or is no ELF32
  // big-endian SuperH file with loadable bytes lying in the file.
  bool Open(const std::string& name, std::string& error);
  const ElfProgram& Program() const { return program_; }
  // The piece's bytes; false when the file could not be read.
  bool Read(const ElfPiece& piece, std::vector<uint8_t>& out);

 private:
  bool ReadAt(uint64_t offset, void* out, std::size_t n);

  std::filebuf file_;
  uint64_t length_ = 0;
  ElfProgram program_;
};

// True when the file begins with the ELF magic number.
bool HasElfMagic(const std::string& name);

// Places every allocated section with contents at its load address, as objcopy -O binary
// does, so that neither the headers nor the padding between sections are written. `role`
// is "Firmware File" or "Boot File".
LoadResult ReadElfFile(const std::string& name, const char* role, Placement& placement,
                       FileFacts& facts);

}  // namespace tolvane
