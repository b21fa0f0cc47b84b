/*
 * Reads a big-endian 32-bit SuperH ELF file into a list of byte pieces with load addresses, and
 * feeds each piece to a Placement as one record. ElfFile::Open checks the file header and collects
 * the PT_LOAD segments that have file bytes. It then takes each allocated section with contents
 * and moves its address to the load address of the segment that holds it; a file without section
 * headers uses the segments themselves. Every read goes through ReadAt, which bounds it by the
 * file length measured in Open.
 */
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
constexpr std::size_t kSectionHeaderSize = 40;  // ELF32 section header
constexpr unsigned kMachineSuperH = 42;
constexpr uint32_t kLoadSegment = 1;  // PT_LOAD
constexpr uint32_t kNoBits = 8;       // SHT_NOBITS: .bss, .stack
constexpr uint32_t kAlloc = 2;        // SHF_ALLOC

// Header fields are stored most significant byte first; Open refuses files that are not stored
// that way.
uint32_t Big32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
unsigned Big16(const uint8_t* p) {
  return unsigned(p[0]) << 8 | p[1];
}

std::string Illegal(const std::string& what, const std::string& name) {
  return "Illegal ELF Format (" + what + ") [" + name + "]";
}

// The machines a wrong file is most likely built for.
std::string MachineName(unsigned machine) {
  // Gives the suffix for the error text: machine 40 reads "machine 40, ARM, not SuperH", and an
  // unlisted number reads just "machine 7, not SuperH".
  switch (machine) {
    case 3:
      return ", x86";
    case 8:
      return ", MIPS";
    case 20:
      return ", PowerPC";
    case 40:
      return ", ARM";
    case 46:
      return ", H8/300";
    case 62:
      return ", x86-64";
    case 83:
      return ", AVR";
    case 183:
      return ", AArch64";
    case 243:
      return ", RISC-V";
    default:
      return "";
  }
}

struct Segment {
  uint32_t offset, address, size;
};

}  // namespace

// Only a regular file of at least four bytes can pass; any filesystem error counts as no magic.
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

// The offset is checked first, then n against the remainder, so offset + n is never formed and
// cannot wrap; each read seeks afresh, so calls need no particular order.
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
  // Clears the last program and closes a previous file, so an ElfFile can be opened again and a
  // failed Open leaves no pieces behind.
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
  // A file under four bytes is reported as no ELF file rather than as a header cut short.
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
  // Checked before the byte-order test: with EI_DATA 1 the machine field is read little-endian
  // from bytes 18 and 19, so a SuperH file in the wrong byte order gets its own hint.
  if (h[5] == 1 && (unsigned(h[19]) << 8 | h[18]) == kMachineSuperH) {
    error = Illegal(
        "little-endian SuperH: the chips run big-endian, build with -mb and link "
        "with -EB",
        name);
    return false;
  }
  if (h[5] != 2) {
    error = Illegal("not big-endian", name);
    return false;
  }
  const unsigned machine = Big16(h + 18);
  if (machine != kMachineSuperH) {
    error =
        Illegal("machine " + std::to_string(machine) + MachineName(machine) + ", not SuperH", name);
    return false;
  }
  // Offsets follow the ELF32 header: e_entry at 24, e_phoff at 28, e_phentsize at 42 and e_phnum
  // at 44.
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
  std::vector<Segment> segments;
  for (unsigned i = 0; i < phnum; ++i) {
    uint8_t p[kProgramHeaderSize];
    if (!ReadAt(phoff + uint64_t(i) * phentsize, p, sizeof p)) {
      error = Illegal("program headers past the end of the file", name);
      return false;
    }
    if (Big32(p) != kLoadSegment) continue;
    // Takes p_offset, p_paddr and p_filesz; the physical address is the load address that pieces
    // are moved to.
    const Segment segment{Big32(p + 4), Big32(p + 12), Big32(p + 16)};
    if (uint64_t(segment.offset) + segment.size > length_) {
      error = Illegal("segment " + std::to_string(i) + " past the end of the file", name);
      return false;
    }
    // Memory the program clears or uses at run time has no bytes to write.
    if (segment.size > 0) segments.push_back(segment);
  }

  const uint64_t shoff = Big32(h + 32);
  const unsigned shentsize = Big16(h + 46);
  const unsigned shnum = Big16(h + 48);
  if (shnum > 0 &&
      (shentsize < kSectionHeaderSize || shoff + uint64_t(shnum) * shentsize > length_)) {
    error = Illegal("section headers past the end of the file", name);
    return false;
  }
  for (unsigned i = 0; i < shnum; ++i) {
    uint8_t s[kSectionHeaderSize];
    if (!ReadAt(shoff + uint64_t(i) * shentsize, s, sizeof s)) {
      error = Illegal("section headers past the end of the file", name);
      return false;
    }
    const uint32_t type = Big32(s + 4);
    const uint32_t flags = Big32(s + 8);
    const uint32_t size = Big32(s + 20);
    // Skips null-type sections, NOBITS sections, sections not allocated in memory and empty ones;
    // sh_addr (at 12) and sh_offset (at 16) fill the piece.
    if (type == 0 || type == kNoBits || (flags & kAlloc) == 0 || size == 0) continue;
    ElfPiece piece{Big32(s + 12), Big32(s + 16), size};
    if (uint64_t(piece.offset) + piece.size > length_) {
      error = Illegal("section " + std::to_string(i) + " past the end of the file", name);
      return false;
    }
    // The load address is the segment's: .data runs in RAM but is kept in the flash.
    for (const Segment& segment : segments) {
      // Example: a section at file offset 0x1200, inside a segment at offset 0x1000 with load
      // address 0x8000, is placed at 0x8200; a section in no segment keeps its sh_addr.
      if (piece.offset >= segment.offset &&
          uint64_t(piece.offset) + piece.size <= uint64_t(segment.offset) + segment.size) {
        piece.address = segment.address + (piece.offset - segment.offset);
        break;
      }
    }
    program_.pieces.push_back(piece);
  }
  if (shnum == 0) {
    // No sections to go by: the segments, less the headers a segment may begin with.
    const uint64_t headersEnd =
        std::max<uint64_t>(kHeaderSize, phnum > 0 ? phoff + uint64_t(phnum) * phentsize : 0);
    for (const Segment& segment : segments) {
      const uint64_t skip = segment.offset < headersEnd
                                ? std::min<uint64_t>(headersEnd - segment.offset, segment.size)
                                : 0;
      if (skip == segment.size) continue;
      const auto cut = static_cast<uint32_t>(skip);
      program_.pieces.push_back({segment.address + cut, segment.offset + cut, segment.size - cut});
    }
  }
  if (program_.pieces.empty()) {
    error = Illegal("no loadable segment", name);
    return false;
  }
  return true;
}

// out is resized to the piece, so the caller's buffer is reused from one piece to the next.
bool ElfFile::Read(const ElfPiece& piece, std::vector<uint8_t>& out) {
  out.resize(piece.size);
  return ReadAt(piece.offset, out.data(), out.size());
}

LoadResult ReadElfFile(const std::string& name, const char* role, Placement& placement,
                       FileFacts& facts) {
  const std::string notFound = std::string("Not Found ") + role + " [" + name + "]";
  ElfFile file;
  std::string error;
  // An empty error means the file could not be opened at all and is reported as not found; any
  // other error is a format failure.
  if (!file.Open(name, error)) {
    if (error.empty()) return placement.Fail({LoadKind::NotFound, placement.At(0), notFound});
    return placement.Fail({LoadKind::ElfFormat, placement.At(0), error});
  }
  facts.entry = file.Program().entry;
  std::vector<uint8_t> bytes;
  for (const ElfPiece& piece : file.Program().pieces) {
    // A read failure after a successful Open is also reported as not found, at the piece's file
    // offset.
    if (!file.Read(piece, bytes)) {
      return placement.Fail({LoadKind::NotFound, placement.At(0, piece.offset), notFound});
    }
    const std::string address = Hex8(piece.address);
    Record record;
    record.address = piece.address;
    // record.data points into bytes, which the next Read resizes, so Add must be finished with it
    // before the loop goes on.
    record.data = bytes.data();
    record.length = bytes.size();
    record.offset = piece.offset;
    record.prefix = "Illegal ELF Format";
    record.addressText = address;
    record.shown = name;
    LoadResult result = placement.Add(record);
    if (!result.Ok()) return result;
  }
  return {LoadKind::Ok, placement.At(0), ""};
}

}  // namespace tolvane
