// Raw binary firmware through the whole pipeline at a base taken from the input: the result
// and the image agree, and a loaded image holds the file's bytes at the base.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "image/firmware_image.h"
#include "image/image_pipeline.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);
  // Bases near the flash's end and past it are where the limits are.
  uint32_t base = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 3); ++i) base = base << 8 | data[i];
  base %= 0x48000;
  const bool skipOutside = size > 0 && (data[size - 1] & 1) != 0;

  ByteStream stream;
  fuzz::CollectingSink sink;
  const LoadResult result = LoadFirmwareFile(
      file, stream, kFlashSize, sink,
      {.format = FirmwareFormat::Binary, .base = base, .skipOutside = skipOutside});
  fuzz::CheckResult(result, stream, sink, file, kFlashSize, true);
  if (result.Ok()) {
    const std::size_t n = std::min<std::size_t>(size, kFlashSize - base);
    fuzz::Check(std::equal(data, data + n, stream.Bytes().begin() + base),
                "image differs from the file");
  }
  return 0;
}
