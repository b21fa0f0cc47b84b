#pragma once

// What the loader fuzz targets share: the input as a file on disk, a sink that keeps the
// messages, and a plain, slow model of both file formats to hold the loaders against.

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

#include "image/report.h"

namespace tolvane::fuzz {

class CollectingSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void RecordRead(const RecordPlace& record) override { ++fates[static_cast<int>(record.fate)]; }
  std::vector<std::string> messages;
  std::size_t fates[3] = {};  // loaded, skipped, refused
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

// Firmware lines: end at LF, CR dropped everywhere, Ctrl-Z ends the text.
inline std::vector<ModelLine> MotLines(const std::string& data) {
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
      if (c != '\r') line += c;
    }
    lines.push_back(Keep(line));
  }
  return lines;
}

// Boot lines: end at CR or LF, one LF right after a CR skipped, Ctrl-Z ends the text.
inline std::vector<ModelLine> BootLines(const std::string& data) {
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
inline std::string Field(const std::string& s, std::size_t pos,
                         std::size_t count = std::string::npos) {
  return pos - 1 < s.size() ? s.substr(pos - 1, count) : std::string();
}

inline std::optional<unsigned long> Hex(const std::string& s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  for (const char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::stoul(s, nullptr, 16);
}

inline std::string Shown(const std::string& data, bool cut) {
  return cut ? data + "..." : data;
}

struct ModelResult {
  std::vector<uint8_t> image;
  std::vector<std::string> messages;
  std::size_t fates[3] = {};  // records loaded, skipped, refused
};

inline void Put(std::vector<uint8_t>& image, std::size_t at, uint8_t b) {
  if (at >= image.size()) image.resize(at + 1, 0x00);
  image[at] = b;
}

// Writes the record's data bytes from `at`; false (with the message) at a bad one.
inline bool PutData(ModelResult& r, std::size_t at, long n, const std::string& data, bool cut) {
  for (long i = 0; i < n; ++i) {
    const std::string two = Field(data, static_cast<std::size_t>(2 * i + 1), 2);
    const auto v = two.size() == 2 ? Hex(two) : std::nullopt;
    if (!v) {
      r.messages.push_back("Illegal S Format (not HEX char.) [" + Shown(data, cut) + "]");
      return false;
    }
    Put(r.image, at + static_cast<std::size_t>(i), static_cast<uint8_t>(*v));
  }
  return true;
}

// Fills `r` (reused between runs: fresh 256 KiB buffers per run make fuzzing crawl).
inline void MotModel(const std::string& data, const std::string& name, std::size_t size,
                     bool skipOutside, ModelResult& r) {
  r.messages.clear();
  r.image.assign(size, 0xFF);
  for (std::size_t& n : r.fates) n = 0;
  bool stopped = false;
  for (const ModelLine& line : MotLines(data)) {
    const std::string& s = line.text;
    if (s.size() < 2 || s[0] != 'S' || s[1] < '1' || s[1] > '3') continue;
    const std::size_t digits = s[1] == '1' ? 4 : s[1] == '2' ? 6 : 8;
    const long overhead = s[1] == '1' ? 3 : s[1] == '2' ? 4 : 5;
    const std::string countText = Field(s, 3, 2);
    const std::string addressText = Field(s, 5, digits);
    const std::string dataText = Field(s, 5 + digits);
    const long count = static_cast<long>(Hex(countText).value_or(0));
    if (count - overhead <= 0) {
      r.messages.push_back("Illegal S Format (length:" + std::to_string(count) + ") [" +
                           Shown(dataText, line.cut) + "]");
      stopped = true;
      break;
    }
    const auto a = Hex(addressText);
    if (a && *a >= 0x40000) ++r.fates[skipOutside ? 1 : 2];
    if (a && *a >= 0x40000 && skipOutside) continue;
    if (!a || *a >= 0x40000) {
      r.messages.push_back("Illegal S Format (adrs " + addressText + ") [" +
                           Shown(dataText, line.cut) + "]");
      stopped = true;
      break;
    }
    ++r.fates[0];
    if (!PutData(r, *a, count - overhead, dataText, line.cut)) {
      stopped = true;
      break;
    }
  }
  // Nothing loaded is no firmware: no image to write.
  if (!stopped && r.fates[0] == 0) {
    r.image.clear();
    r.messages.push_back("No S-record data in the Firmware File [" + name + "]");
  }
}

inline ModelResult BootModel(const std::string& data, unsigned long low) {
  ModelResult r;
  for (const ModelLine& line : BootLines(data)) {
    const std::string& s = line.text;
    if (s.rfind("S3", 0) != 0) continue;
    const std::string dataText = Field(s, 13);
    const long count = static_cast<long>(Hex(Field(s, 3, 2)).value_or(0));
    const unsigned long address = Hex(Field(s, 5, 8)).value_or(0);
    if (count - 5 <= 0) {
      r.messages.push_back("Illegal S Format (length:" + std::to_string(count) + ") [" +
                           Shown(dataText, line.cut) + "]");
      break;
    }
    if (address < low) {
      ++r.fates[1];
      continue;
    }
    ++r.fates[0];
    if (!PutData(r, address - low, count - 5, dataText, line.cut)) break;
  }
  return r;
}

}  // namespace tolvane::fuzz
