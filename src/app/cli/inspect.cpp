/*
 * Works out what a write would send. The firmware is walked block by block up to the flash end,
 * each block padded with 0xFF and chained into one CRC, and non-blank blocks are counted and
 * grouped into runs. The boot facts are the framed stream's size, its size without the two length
 * bytes, and its CRC.
 */
#include "app/cli/inspect.h"

#include <algorithm>
#include <array>

#include "app/cli/crc32.h"
#include "sequence/write_sequence.h"

namespace tolvane::cli {

FirmwareFacts DescribeFirmware(const ByteStream& mot) {
  constexpr std::size_t kBlock = WriteSequence::kBlockSize;
  FirmwareFacts facts;
  facts.size = mot.Size();
  const std::vector<uint8_t>& bytes = mot.Bytes();
  std::array<uint8_t, kBlock> block;
  bool inRun = false;
  // Blocks at 0x0 and 0x80 filled, 0x100 blank and 0x180 filled give blocks 3 and ranges (0, 0x80)
  // and (0x180, 0x180). Bytes past kFlashEnd count in size only.
  for (std::size_t address = 0; address < WriteSequence::kFlashEnd; address += kBlock) {
    // Bytes past the image's end are sent as erased flash.
    block.fill(0xFF);
    if (address < bytes.size()) {
      const std::size_t n = std::min(kBlock, bytes.size() - address);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(address), n, block.begin());
    }
    facts.crc32 = Crc32(block.data(), block.size(), facts.crc32);
    if (WriteSequence::BlankBlock(block.data())) {
      inRun = false;
      continue;
    }
    ++facts.blocks;
    const auto a = static_cast<uint32_t>(address);
    if (inRun) {
      facts.ranges.back().second = a;
    } else {
      facts.ranges.emplace_back(a, a);
      inRun = true;
    }
  }
  return facts;
}

BootFacts DescribeBoot(const ByteStream& framedBoot, const Cpu& cpu) {
  BootFacts facts;
  facts.cpu = cpu;
  facts.framed = framedBoot.Size();
  // A stream shorter than the two length bytes reports a size of 0 instead of wrapping.
  facts.size = facts.framed >= 2 ? facts.framed - 2 : 0;
  facts.crc32 = Crc32(framedBoot.Bytes().data(), framedBoot.Size());
  return facts;
}

}  // namespace tolvane::cli
