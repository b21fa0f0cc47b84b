#include "image/elf_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "image/text_file.h"

namespace tolvane {

namespace {

constexpr std::size_t kHeaderSize = 52;         // ELF32 file header
constexpr std::size_t kProgramHeaderSize = 32;  // ELF32 program header
constexpr unsigned kMachineSuperH = 42;
constexpr uint32_t kLoadSegment = 1;  // PT_LOAD

uint32_t Big32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
unsigned Big16(const uint8_t* p) {
  return unsigned(p[0]) << 8 | p[1];
}

std::string Illegal(const std::string& what, const std::string& name) {
  return "Illegal ELF Format (" + what + ") [" + name + "]";
}

}  // namespace

bool HasElfMagic(const std::string& name) {
  // A pipe could be read only once, and one nobody writes to would hold the program.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(PathFromUtf8(name), ec)) return false;
  std::ifstream in(PathFromUtf8(name), std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof magic);
  return in.gcount() == 4 && std::string_view(magic, 4) ==
                                 "\x7F"
                                 "ELF";
}

bool ElfFile::ReadAt(uint64_t offset, void* out, std::size_t n) {
  if (offset > length_ || n > length_ - offset) return false;
  if (file_.pubseekpos(static_cast<std::streamoff>(offset), std::ios::in) !=
      std::streampos(static_cast<std::streamoff>(offset))) {
    return false;
  }
  return file_.sgetn(static_cast<char*>(out), static_cast<std::streamsize>(n)) ==
         static_cast<std::streamsize>(n);
}

bool ElfFile::Open(const std::string& name, std::string& error) {
  error.clear();
  program_ = {};
  if (file_.is_open()) file_.close();
  TextFile probe;
  // Only a regular file: a directory or a device is no firmware.
  if (!probe.Open(name) || !file_.open(PathFromUtf8(name), std::ios::in | std::ios::binary)) {
    return false;
  }
  const std::streamoff end = file_.pubseekoff(0, std::ios::end, std::ios::in);
  if (end < 0) return false;
  length_ = static_cast<uint64_t>(end);

  uint8_t h[kHeaderSize];
  if (length_ < 4 || !ReadAt(0, h, 4) || Big32(h) != 0x7F454C46u) {
    error = Illegal("no ELF file", name);
    return false;
  }
  if (!ReadAt(0, h, kHeaderSize)) {
    error = Illegal("header cut short", name);
    return false;
  }
  if (h[4] != 1) {
    error = Illegal("not 32-bit", name);
    return false;
  }
  if (h[5] != 2) {
    error = Illegal("not big-endian", name);
    return false;
  }
  const unsigned machine = Big16(h + 18);
  if (machine != kMachineSuperH) {
    error = Illegal("machine " + std::to_string(machine) + ", not SuperH", name);
    return false;
  }
  program_.entry = Big32(h + 24);
  const uint64_t phoff = Big32(h + 28);
  const unsigned phentsize = Big16(h + 42);
  const unsigned phnum = Big16(h + 44);
  if (phnum > 0 && phentsize < kProgramHeaderSize) {
    error = Illegal("program header size " + std::to_string(phentsize), name);
    return false;
  }
  // 64-bit sums: no 32-bit field can make them wrap.
  if (phnum > 0 && phoff + uint64_t(phnum) * phentsize > length_) {
    error = Illegal("program headers past the end of the file", name);
    return false;
  }
  for (unsigned i = 0; i < phnum; ++i) {
    uint8_t p[kProgramHeaderSize];
    if (!ReadAt(phoff + uint64_t(i) * phentsize, p, sizeof p)) {
      error = Illegal("program headers past the end of the file", name);
      return false;
    }
    if (Big32(p) != kLoadSegment) continue;
    const ElfSegment segment{Big32(p + 12), Big32(p + 4), Big32(p + 16)};
    if (uint64_t(segment.offset) + segment.size > length_) {
      error = Illegal("segment " + std::to_string(i) + " past the end of the file", name);
      return false;
    }
    // Memory the program clears or uses at run time has no bytes to write.
    if (segment.size > 0) program_.segments.push_back(segment);
  }
  if (program_.segments.empty()) {
    error = Illegal("no loadable segment", name);
    return false;
  }
  return true;
}

bool ElfFile::CopySegment(const ElfSegment& segment, uint32_t from, uint32_t n,
                          ByteStream& stream) {
  if (uint64_t(from) + n > segment.size) return false;
  uint8_t buffer[16 * 1024];
  uint64_t offset = uint64_t(segment.offset) + from;
  while (n > 0) {
    const uint32_t chunk = std::min<uint32_t>(n, sizeof buffer);
    if (!ReadAt(offset, buffer, chunk)) return false;
    stream.Write(buffer, chunk);
    offset += chunk;
    n -= chunk;
  }
  return true;
}

}  // namespace tolvane
