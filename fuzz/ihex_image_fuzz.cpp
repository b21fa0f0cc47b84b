// Intel HEX firmware through the whole pipeline, with and without skipping data outside the
// flash and taking a file without end record: the result and the image agree, skipping
// changes no good image, and a file read as Intel HEX by its content loads as when the
// format is named.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "image/firmware_image.h"
#include "image/image_pipeline.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);
  constexpr FirmwareFormat kHex = FirmwareFormat::IntelHex;

  // Reused between runs, as the S-record target's are: three fresh flash-sized images an
  // input cost more than the loads. Clear keeps the capacity.
  static ByteStream plain, allowed, skipped;
  fuzz::CollectingSink plainSink, allowedSink, skippedSink;
  const LoadResult p = LoadFirmwareFile(file, plain, kFlashSize, plainSink, {.format = kHex});
  fuzz::CheckResult(p, plain, plainSink, file, kFlashSize, true);
  fuzz::Check(plainSink.fates[1] + plainSink.fates[3] == 0, "skipped without being asked");
  const LoadResult a = LoadFirmwareFile(file, allowed, kFlashSize, allowedSink,
                                        {.format = kHex, .allowNoEndRecord = true});
  fuzz::CheckResult(a, allowed, allowedSink, file, kFlashSize, true);
  fuzz::CheckAllowed(p, plain, a, allowed);
  const LoadResult s = LoadFirmwareFile(file, skipped, kFlashSize, skippedSink,
                                        {.format = kHex, .skipOutside = true});
  fuzz::CheckResult(s, skipped, skippedSink, file, kFlashSize, true);
  if (p.Ok())
    fuzz::Check(s.Ok() && skipped.Bytes() == plain.Bytes(), "skipping changed a good image");

  if (DetectFirmwareFormat(file) == kHex) {
    static ByteStream detected;
    fuzz::CollectingSink detectedSink;
    FirmwareFormat read = FirmwareFormat::Auto;
    const LoadResult d = LoadFirmwareFile(file, detected, kFlashSize, detectedSink, {}, &read);
    fuzz::Check(read == kHex, "detected format not read");
    fuzz::Check(detected.Bytes() == plain.Bytes() && d.kind == p.kind && d.text == p.text,
                "detected load differs from the named one");
  }
  return 0;
}
