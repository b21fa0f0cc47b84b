#pragma once

#include <cstdint>
#include <string>

#include "image/byte_stream.h"
#include "image/report.h"

namespace tolvane {

struct BootWindowRange {
  uint32_t low;
  uint32_t high;
};
// Indexed by CpuIndex: 0 SH7047, 1 SH7144.
inline constexpr BootWindowRange BootWindow[2] = {{0xFFFFD800u, 0xFFFFFFFFu},
                                                  {0xFFFFE800u, 0xFFFFFFFFu}};

// Reads the S3 records of `name` that fall into the CPU's RAM window into `stream`
// (offset = address - low). Failures go to `sink`; the stream keeps what was read.
void LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex, MessageSink& sink);

// Replaces both streams with the framed image of `boot`'s bytes: two big-endian
// length bytes, then the image. Does nothing when `boot` is empty.
void FrameBootImage(ByteStream& boot, ByteStream& echo);

}  // namespace tolvane
