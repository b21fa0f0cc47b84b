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

// Reads the S3 records of `name` that fall into the CPU's RAM window into `stream`
// (offset = address - low). Addresses between records read 0x00. Each S3 record with a good
// count is told to `sink` as loaded or skipped. Failures go to `sink`:
// after a bad record the stream keeps what was read; a file that cannot be opened or read
// to its end leaves it empty. A cpuIndex other than 0 or 1 throws std::out_of_range.
void LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex, MessageSink& sink);

// Takes the next line of a boot-program file into `line`: up to a carriage return, a line
// feed or the end of the text, none of them part of the line. A line feed right after a
// carriage return ends the same line, so CR LF, LF-only and CR-only files read alike. False,
// with `line` empty, when the text was already used up.
bool ReadBootLine(TextFile& file, TextLine& line);

// Replaces both streams with the framed image of `boot`'s bytes: two big-endian
// length bytes, then the image. Does nothing when `boot` is empty.
void FrameBootImage(ByteStream& boot, ByteStream& echo);

}  // namespace tolvane
