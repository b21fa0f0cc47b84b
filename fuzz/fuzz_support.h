#pragma once

// What the loader fuzz targets share: the input as a file on disk, a sink that keeps the
// messages, a plain model of the line reader, and what every load must hold.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/byte_stream.h"
#include "image/load_result.h"
#include "image/report.h"

namespace tolvane::fuzz {

class CollectingSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void RecordRead(const RecordPlace& record) override { ++fates[static_cast<int>(record.fate)]; }
  std::vector<std::string> messages;
  std::size_t fates[4] = {};  // loaded, skipped, refused, clipped
};

// One scratch file per process, so parallel fuzzing jobs do not collide. The name is never
// freed: the exit handler that removes the file runs after static destructors would.
inline const std::string& ScratchFile() {
  static const std::string* const path = [] {
    const auto p = std::filesystem::temp_directory_path() /
                   ("tolvane-fuzz-" + std::to_string(std::random_device{}()) + ".mot");
    return new std::string(p.string());
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
             std::error_code ec;
             std::filesystem::remove(*path, ec);
           }) == 0;
  }();
  (void)cleanup;
  return *path;
}

inline const std::string& WriteInput(const uint8_t* data, std::size_t size) {
  std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return ScratchFile();
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// ---- the model ------------------------------------------------------------------------

constexpr std::size_t kModelKept = 1024;  // what the loaders keep of a line

struct ModelLine {
  std::string text;  // the kept start of the line
  bool cut = false;
};

inline ModelLine Keep(const std::string& full) {
  return {full.substr(0, kModelKept), full.size() > kModelKept};
}

// Lines of both files: end at CR or LF, one LF right after a CR skipped, Ctrl-Z ends the
// text.
inline std::vector<ModelLine> Lines(const std::string& data) {
  std::vector<ModelLine> lines;
  std::size_t i = 0;
  bool ended = false;
  while (i < data.size() && !ended) {
    std::string line;
    while (i < data.size()) {
      const char c = data[i];
      if (c == 26) {
        ended = true;
        break;
      }
      ++i;
      if (c == '\n') break;
      if (c == '\r') {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      line += c;
    }
    lines.push_back(Keep(line));
  }
  return lines;
}

// Characters from 1-based position `pos`, as many as there are.
// ---- what every load must hold ------------------------------------------------------

// A failed load leaves no image and says where; a good one leaves the whole image. The
// message box shows the result's text, except where a front end words it itself.
inline void CheckResult(const LoadResult& result, const ByteStream& stream,
                        const CollectingSink& sink, const std::string& file, std::size_t imageSize,
                        bool exactSize) {
  Check(result.where.file == file, "result names another file");
  Check(sink.messages.size() <= 1, "more than one message");
  if (!result.Ok()) {
    Check(stream.Empty(), "a refusal with an image");
    Check(!result.text.empty(), "a refusal without a text");
    const bool shown =
        result.kind != LoadKind::NothingInWindow && result.kind != LoadKind::NoEndRecord;
    Check(shown ? sink.messages == std::vector<std::string>{result.text} : sink.messages.empty(),
          "message box differs from the result");
    return;
  }
  Check(sink.messages.empty(), "a message with an image");
  Check(sink.fates[2] == 0, "a refused record in a loaded image");
  Check(!stream.Empty(), "a good load without an image");
  Check(exactSize ? stream.Size() == imageSize : stream.Size() <= imageSize, "image size wrong");
}

// Taking a file without end record changes nothing else.
inline void CheckAllowed(const LoadResult& plain, const ByteStream& plainImage,
                         const LoadResult& allowed, const ByteStream& allowedImage) {
  if (plain.Ok() || plain.kind == LoadKind::NoEndRecord) {
    Check(allowed.Ok(), "a file refused only for its end record still refused");
    if (plain.Ok()) Check(allowedImage.Bytes() == plainImage.Bytes(), "allowing changed the image");
  } else {
    Check(allowed.kind == plain.kind && allowed.text == plain.text, "allowing changed a refusal");
  }
}

}  // namespace tolvane::fuzz
