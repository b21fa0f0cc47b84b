#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::cli {

// zlib's CRC-32 (the one of PNG and Ethernet). Pass the previous result as `crc`
// to continue.
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0);

}  // namespace tolvane::cli
