// S-record firmware through the whole pipeline, with and without skipping records outside
// the flash and taking a file without end record: the result and the image agree (a
// refusal leaves none, a load the whole flash), skipping changes no good image, and lines
// read alike at any block size.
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
  static ByteStream plain, allowed, skipped;
  fuzz::CollectingSink plainSink, allowedSink, skippedSink;
  const LoadResult p = LoadMotFile(file, plain, kFlashSize, plainSink);
  fuzz::CheckResult(p, plain, plainSink, file, kFlashSize, true);
  fuzz::Check(plainSink.fates[1] + plainSink.fates[3] == 0, "skipped without being asked");
  const LoadResult a =
      LoadMotFile(file, allowed, kFlashSize, allowedSink, {.allowNoEndRecord = true});
  fuzz::CheckResult(a, allowed, allowedSink, file, kFlashSize, true);
  fuzz::CheckAllowed(p, plain, a, allowed);
  const LoadResult s = LoadMotFile(file, skipped, kFlashSize, skippedSink, {.skipOutside = true});
  fuzz::CheckResult(s, skipped, skippedSink, file, kFlashSize, true);
  if (p.Ok())
    fuzz::Check(s.Ok() && skipped.Bytes() == plain.Bytes(), "skipping changed a good image");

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
