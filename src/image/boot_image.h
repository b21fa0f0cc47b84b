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
// (offset = address - low). Addresses between records read 0x00. Failures go to `sink`:
// after a bad record the stream keeps what was read; a file that cannot be opened or read
// to its end leaves it empty. A cpuIndex other than 0 or 1 throws std::out_of_range.
void LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex, MessageSink& sink);

// Takes the next line of a boot-program file into `line`: up to a carriage return (not part
// of the line; a line feed right after it is skipped) or the end of the text. A line feed
// anywhere else is an ordinary character. False, with `line` empty, when the text was
// already used up.
bool ReadBootLine(TextFile& file, TextLine& line);

// Replaces both streams with the framed image of `boot`'s bytes: two big-endian
// length bytes, then the image. Does nothing when `boot` is empty.
void FrameBootImage(ByteStream& boot, ByteStream& echo);

}  // namespace tolvane
