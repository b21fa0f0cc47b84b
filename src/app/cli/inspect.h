#pragma once

// What a write would send, worked out from the loaded images.

#include <cstdint>
#include <utility>
#include <vector>

#include "app/cli/cpu.h"
#include "image/byte_stream.h"

namespace tolvane::cli {

struct FirmwareFacts {
  std::size_t size = 0;  // of the image, 0x40000 or a little more
  int blocks = 0;        // 128-byte blocks below 0x40000 holding anything but 0xFF
  // Runs of consecutive non-blank blocks: first and last block address.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint32_t crc32 = 0;  // of bytes 0 to 0x3FFFF, missing bytes read as erased
};

struct BootFacts {
  Cpu cpu = kSh7144;
  std::size_t size = 0;    // RAM image
  std::size_t framed = 0;  // with the two length bytes
  uint32_t crc32 = 0;      // of the framed image
};

FirmwareFacts DescribeFirmware(const ByteStream& mot);
BootFacts DescribeBoot(const ByteStream& framedBoot, const Cpu& cpu);

}  // namespace tolvane::cli
