// Intel HEX firmware loader, with and without skipping data outside the flash: the image is
// the flash's size or empty with exactly one message, a refusal always ends the load, the
// image of a load that succeeds is the same when skipping is asked for, and a file read as
// Intel HEX by its content loads as when the format is named.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "image/firmware_image.h"
#include "image/mot_image.h"

using namespace tolvane;

namespace {

struct Load {
  ByteStream stream;
  fuzz::CollectingSink sink;
};

void Check(const Load& load, bool skipOutside) {
  fuzz::Check(load.sink.messages.size() <= 1, "more than one message");
  fuzz::Check(load.stream.Size() == kFlashSize || load.stream.Empty(),
              "image not the flash's size");
  fuzz::Check(load.stream.Empty() == (load.sink.messages.size() == 1),
              "an empty image without a message, or a message with an image");
  fuzz::Check(load.sink.warnings.empty() || !load.stream.Empty(), "a warning without an image");
  fuzz::Check(load.sink.fates[2] <= 1, "loading went on after a refusal");
  fuzz::Check(load.sink.fates[2] == 0 || load.stream.Empty(), "a refusal with an image");
  fuzz::Check(!skipOutside || load.sink.fates[2] == 0, "refused although skipping");
  fuzz::Check(skipOutside || load.sink.fates[1] + load.sink.fates[3] == 0,
              "skipped without being asked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);

  // Reused between runs, as three fresh flash-sized images an input would cost more than
  // the loads; Clear keeps the capacity, and each load starts from a clear stream.
  static Load plain;
  static Load skip;
  static Load detected;
  for (Load* load : {&plain, &skip, &detected}) {
    load->stream.Clear();
    load->sink.messages.clear();
    load->sink.warnings.clear();
    std::fill(std::begin(load->sink.fates), std::end(load->sink.fates), 0);
  }

  LoadIntelHexFile(file, plain.stream, kFlashSize, plain.sink);
  Check(plain, false);
  LoadIntelHexFile(file, skip.stream, kFlashSize, skip.sink, true);
  Check(skip, true);
  if (!plain.stream.Empty()) {
    fuzz::Check(skip.stream.Bytes() == plain.stream.Bytes(), "skipping changed a good image");
    fuzz::Check(skip.sink.warnings == plain.sink.warnings, "skipping changed the warning");
  }

  if (DetectFirmwareFormat(file) == FirmwareFormat::IntelHex) {
    fuzz::Check(LoadFirmwareFile(file, detected.stream, kFlashSize, detected.sink) ==
                    FirmwareFormat::IntelHex,
                "detected format not read");
    fuzz::Check(detected.stream.Bytes() == plain.stream.Bytes() &&
                    detected.sink.messages == plain.sink.messages,
                "detected load differs from the named one");
  }
  return 0;
}
