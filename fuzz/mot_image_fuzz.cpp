// Firmware loader: the image and messages match a plain model of the format, the image
// stays within the flash plus one record, and lines read alike at any block size.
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
  fuzz::CollectingSink sink;
  LoadMotFile(file, stream, kFlashSize, sink);
  fuzz::Check(stream.Size() >= kFlashSize, "image smaller than the flash");
  fuzz::Check(stream.Size() <= kFlashSize + 251, "image grew more than one record past the flash");
  fuzz::Check(sink.messages.size() <= 1, "more than one message");

  fuzz::MotModel(text, kFlashSize, model);
  fuzz::Check(stream.Bytes() == model.image, "image differs from the model");
  fuzz::Check(sink.messages == model.messages, "messages differ from the model");

  const std::vector<fuzz::ModelLine> lines = fuzz::MotLines(text);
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
