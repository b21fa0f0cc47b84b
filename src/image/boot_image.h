#pragma once

#include <cstdint>
#include <string>

#include "image/byte_stream.h"
#include "image/report.h"
#include "image/text_file.h"

namespace tolvane {

struct BootWindowRange {
  uint32_t low;
  uint32_t high;
};
// Indexed by CpuIndex: 0 SH7047, 1 SH7144.
inline constexpr BootWindowRange BootWindow[2] = {{0xFFFFD800u, 0xFFFFFFFFu},
                                                  {0xFFFFE800u, 0xFFFFFFFFu}};

struct BootLoadOptions {
  // Records outside the window are left out even when others lie inside it, instead of
  // failing the load.
  bool skipOutside = false;
  // An ELF file (told by its magic number) is read by its loadable segments, placed by
  // physical address, each as a record; the entry address is told as an S7 record's is.
  bool elf = false;
};

// Reads the S3 records of `name` that fall into the CPU's RAM window into `stream`
// (offset = address - low). Addresses between records read 0x00. Each checked S3 record is
// told to `sink` as loaded or skipped, the S7 record's address as the entry. Failures go to
// `sink` and leave the stream empty: a bad record, an S5/S6 count that is not the number of
// data records, a file with records both inside and outside the window (unless skipped on
// purpose), a file that cannot be opened or read to its end. A file with data but no S7
// record loads with a warning. A cpuIndex other than 0 or 1 throws std::out_of_range.
void LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex, MessageSink& sink,
                  const BootLoadOptions& options = {});

// The line reader of both loaders (ReadRecordLine).
bool ReadBootLine(TextFile& file, TextLine& line);

// "4096 bytes of the Boot File lie outside FFFFE800-FFFFFFFF (SH7144): is the CPU right?"
std::string OutsideWindowMessage(std::size_t bytes, int cpuIndex);

// Replaces both streams with the framed image of `boot`'s bytes: two big-endian
// length bytes, then the image. Does nothing when `boot` is empty.
void FrameBootImage(ByteStream& boot, ByteStream& echo);

}  // namespace tolvane
