// Boot-program loader in both windows: image and messages match a plain model of the
// format, the image stays within the window plus one record, framing holds, and lines read
// alike at any block size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "image/boot_image.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& file = fuzz::WriteInput(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);

  for (int cpu : {0, 1}) {
    const BootWindowRange& window = BootWindow[cpu];
    ByteStream stream;
    fuzz::CollectingSink sink;
    const bool skipOutside = size > 0 && (data[size - 1] & 1) != 0;
    LoadBootFile(file, stream, cpu, sink, {.skipOutside = skipOutside});
    fuzz::Check(stream.Size() <= std::size_t{window.high - window.low} + 1 + 250,
                "image grew more than one record past the window");
    fuzz::Check(sink.messages.size() <= 1, "more than one message");

    const fuzz::ModelResult model = fuzz::BootModel(text, file, cpu, window.low, skipOutside);
    fuzz::Check(stream.Bytes() == model.image, "image differs from the model");
    fuzz::Check(sink.messages == model.messages, "messages differ from the model");
    fuzz::Check(sink.warnings == model.warnings, "warnings differ from the model");
    fuzz::Check(sink.fates[0] == model.fates[0] && sink.fates[1] == model.fates[1] &&
                    sink.fates[2] == 0 && sink.fates[3] == 0,
                "records told differ from the model");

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

  const std::vector<fuzz::ModelLine> lines = fuzz::Lines(text);
  TextFile f(size == 0 ? 1 : 1 + data[0] % 13);
  fuzz::Check(f.Open(file), "cannot reopen the input");
  TextLine line;
  std::size_t i = 0;
  for (; ReadBootLine(f, line); ++i) {
    fuzz::Check(i < lines.size(), "more lines than the model");
    fuzz::Check(line.Text() == lines[i].text && line.Cut() == lines[i].cut, "line differs");
  }
  fuzz::Check(i == lines.size(), "fewer lines than the model");
  return 0;
}
