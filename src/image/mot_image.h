#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/byte_stream.h"
#include "image/report.h"

namespace tolvane {

inline constexpr std::size_t kFlashSize = 0x40000;

// Reads the S1/S2/S3 records of `name` into `stream` over a background of `size`
// bytes of 0xFF. Failures go to `sink`; the stream keeps what was read.
void LoadMotFile(const std::string& name, ByteStream& stream, std::size_t size, MessageSink& sink);

}  // namespace tolvane
