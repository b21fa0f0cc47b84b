// S-record boot programs through the whole pipeline in both windows: the result and the
// image agree, a loaded image fits its window, framing holds, and taking a file without
// end record changes nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "chip/cpu_table.h"
#include "fuzz_support.h"
#include "image/boot_image.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);
  const bool skipOutside = size > 0 && (data[size - 1] & 1) != 0;

  for (const CpuFacts& cpu : kCpus) {
    ByteStream stream, allowed;
    fuzz::CollectingSink sink, allowedSink;
    const LoadResult result =
        LoadBootFile(file, stream, cpu.index, sink, {.skipOutside = skipOutside});
    fuzz::CheckResult(result, stream, sink, file, cpu.window.Size(), false);
    fuzz::Check(sink.fates[2] == 0, "a boot record refused for its place");
    const LoadResult a = LoadBootFile(file, allowed, cpu.index, allowedSink,
                                      {.skipOutside = skipOutside, .allowNoEndRecord = true});
    fuzz::CheckAllowed(result, stream, a, allowed);

    ByteStream echo;
    const std::vector<uint8_t> image = stream.Bytes();
    FrameBootImage(stream, echo);
    if (!image.empty()) {
      fuzz::Check(stream.Bytes() == echo.Bytes() && stream.Size() == image.size() + 2, "framing");
      fuzz::Check(stream.Bytes()[0] == (image.size() >> 8 & 0xFF) &&
                      stream.Bytes()[1] == (image.size() & 0xFF),
                  "framed length");
    }
  }
  return 0;
}
