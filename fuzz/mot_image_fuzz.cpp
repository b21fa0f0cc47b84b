// Firmware loader, with and without skipping records outside the flash: the image, the
// messages, the warning and the records told match a plain model of the format, the image
// is the flash's size (or empty, with a message), and lines read alike at any
// block size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "image/mot_image.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Reused between runs; Clear keeps the capacity.
  static ByteStream stream;
  static fuzz::ModelResult model;
  // The last byte picks the option, so the fuzzer reaches both.
  const bool skipOutside = size > 0 && (data[size - 1] & 1) != 0;
  fuzz::CollectingSink sink;
  LoadMotFile(file, stream, kFlashSize, sink, {.skipOutside = skipOutside});
  fuzz::Check(stream.Size() >= kFlashSize || (stream.Empty() && sink.messages.size() == 1),
              "image smaller than the flash without a message");
  fuzz::Check(stream.Size() == kFlashSize || stream.Empty(), "image not the flash's size");
  fuzz::Check(sink.messages.size() <= 1, "more than one message");

  fuzz::MotModel(text, file, kFlashSize, skipOutside, model);
  fuzz::Check(stream.Bytes() == model.image, "image differs from the model");
  fuzz::Check(sink.messages == model.messages, "messages differ from the model");
  fuzz::Check(sink.warnings == model.warnings, "warnings differ from the model");
  for (int fate = 0; fate < 4; ++fate) {
    fuzz::Check(sink.fates[fate] == model.fates[fate], "records told differ from the model");
  }

  const std::vector<fuzz::ModelLine> lines = fuzz::Lines(text);
  TextFile f(size == 0 ? 1 : 1 + data[0] % 13);
  fuzz::Check(f.Open(file), "cannot reopen the input");
  TextLine line;
  std::size_t i = 0;
  for (; ReadMotLine(f, line); ++i) {
    fuzz::Check(i < lines.size(), "more lines than the model");
    fuzz::Check(line.Text() == lines[i].text && line.Cut() == lines[i].cut, "line differs");
  }
  fuzz::Check(i == lines.size(), "fewer lines than the model");
  return 0;
}
