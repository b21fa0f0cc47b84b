#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::cli {

// The common CRC-32 (zlib, PNG, Ethernet): reflected polynomial 0xEDB88320, initial
// value and final xor 0xFFFFFFFF. Pass the previous result as `crc` to continue.
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0);

}  // namespace tolvane::cli
