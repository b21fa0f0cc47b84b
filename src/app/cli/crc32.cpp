/*
 * Returns zlib's crc32_z of the buffer, continuing from the `crc` passed in.
 */
#include "app/cli/crc32.h"

#include <zlib.h>

namespace tolvane::cli {

uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
  return static_cast<uint32_t>(crc32_z(crc, data, size));
}

}  // namespace tolvane::cli
