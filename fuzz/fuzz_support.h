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
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }
  std::vector<std::string> messages;
  std::vector<std::string> warnings;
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
  std::vector<std::string> warnings;
  std::size_t fates[4] = {};  // records loaded, skipped, refused, clipped
};

inline void Put(std::vector<uint8_t>& image, std::size_t at, uint8_t b) {
  if (at >= image.size()) image.resize(at + 1, 0x00);
  image[at] = b;
}

// A line without a UTF-8 byte order mark (first line only) and blanks before it.
inline std::string RecordOf(const std::string& s, bool first) {
  std::string t = first && s.rfind("\xEF\xBB\xBF", 0) == 0 ? s.substr(3) : s;
  const std::size_t k = t.find_first_not_of(" \t");
  return k == std::string::npos ? std::string() : t.substr(k);
}

inline int AddressWidth(char type) {
  if (type == '1' || type == '5' || type == '9') return 2;
  if (type == '2' || type == '6' || type == '8') return 3;
  if (type == '3' || type == '7') return 4;
  return 0;
}

inline std::string Msg(const std::string& what, const std::string& text, bool cut) {
  return "Illegal S Format (" + what + ") [" + Shown(text, cut) + "]";
}

// The record's fields, checked as far as every type needs: count, address, digits,
// checksum. Empty when good, else the message.
struct ModelRecord {
  char type = 0;
  int width = 0;
  long n = 0;
  unsigned long address = 0;
  std::string dataText;
};

inline std::optional<std::string> Check(const std::string& s, bool cut, bool data,
                                        ModelRecord& rec) {
  rec.type = s[1];
  rec.width = AddressWidth(rec.type);
  const std::string addressText = Field(s, 5, 2 * rec.width);
  rec.dataText = Field(s, 5 + 2 * rec.width);
  const long count = static_cast<long>(Hex(Field(s, 3, 2)).value_or(0));
  rec.n = count - rec.width - 1;
  if (data ? rec.n <= 0 : rec.n < 0) {
    return Msg("length:" + std::to_string(count), rec.dataText, cut);
  }
  const auto a = Hex(addressText);
  if (!a) return Msg("adrs " + addressText, rec.dataText, cut);
  rec.address = *a;
  unsigned long sum = 0;
  for (long i = 0; i <= count; ++i) {
    const std::string two = Field(s, static_cast<std::size_t>(3 + 2 * i), 2);
    const auto v = two.size() == 2 ? Hex(two) : std::nullopt;
    if (!v) return Msg("not HEX char.", rec.dataText, cut);
    sum += *v;
  }
  if ((sum & 0xFF) != 0xFF) return Msg("checksum", rec.dataText, cut);
  return std::nullopt;
}

inline void PutData(std::vector<uint8_t>& image, std::size_t at, long n, const std::string& data) {
  for (long i = 0; i < n; ++i) {
    const auto v = Hex(Field(data, static_cast<std::size_t>(2 * i + 1), 2));
    Put(image, at + static_cast<std::size_t>(i), static_cast<uint8_t>(*v));
  }
}

// Fills `r` (reused between runs: fresh 256 KiB buffers per run make fuzzing crawl).
inline void MotModel(const std::string& data, const std::string& name, std::size_t size,
                     bool skipOutside, ModelResult& r) {
  r.messages.clear();
  r.warnings.clear();
  r.image.assign(size, 0xFF);
  for (std::size_t& n : r.fates) n = 0;
  std::size_t records = 0, loaded = 0;
  bool stopped = false, end = false, first = true;
  for (const ModelLine& line : Lines(data)) {
    const std::string s = RecordOf(line.text, first);
    first = false;
    if (s.size() < 2 || s[0] != 'S' || AddressWidth(s[1]) == 0) continue;
    const bool isData = s[1] >= '1' && s[1] <= '3';
    ModelRecord rec;
    if (auto message = Check(s, line.cut, isData, rec)) {
      r.messages.push_back(*message);
      stopped = true;
      break;
    }
    if (s[1] == '5' || s[1] == '6') {
      if (rec.address == records) {
        end = true;  // a whole file up to here
        continue;
      }
      r.messages.push_back(
          Msg("count " + std::to_string(rec.address) + ", records " + std::to_string(records), s,
              line.cut));
      stopped = true;
      break;
    }
    if (!isData) {
      end = true;
      continue;
    }
    ++records;
    end = false;
    const bool outside = rec.address >= 0x40000;
    const bool past = !outside && rec.address + static_cast<unsigned long>(rec.n) > 0x40000;
    if ((outside || past) && !skipOutside) {
      ++r.fates[2];
      r.messages.push_back(Msg("adrs " + Field(s, 5, 2 * static_cast<std::size_t>(rec.width)),
                               rec.dataText, line.cut));
      stopped = true;
      break;
    }
    if (outside) {
      ++r.fates[1];
      continue;
    }
    ++r.fates[past ? 3 : 0];
    ++loaded;
    PutData(r.image, rec.address, past ? static_cast<long>(0x40000 - rec.address) : rec.n,
            rec.dataText);
  }
  if (stopped) {
    r.image.clear();
  } else if (loaded == 0) {
    // Nothing loaded is no firmware: no image to write.
    r.image.clear();
    r.messages.push_back("No S-record data in the Firmware File [" + name + "]");
  } else if (!end) {
    r.warnings.push_back("No end record (S7/S8/S9) in the Firmware File [" + name +
                         "]: the file may be cut short.");
  }
}

inline ModelResult BootModel(const std::string& data, const std::string& name, int cpu,
                             unsigned long low, bool skipOutside) {
  ModelResult r;
  std::size_t records = 0, loaded = 0, outside = 0;
  bool stopped = false, end = false, first = true;
  for (const ModelLine& line : Lines(data)) {
    const std::string s = RecordOf(line.text, first);
    first = false;
    if (s.size() < 2 || s[0] != 'S') continue;
    if (s[1] == '1' || s[1] == '2') ++records;
    if (s[1] != '3' && s[1] != '5' && s[1] != '6' && s[1] != '7') continue;
    ModelRecord rec;
    if (auto message = Check(s, line.cut, s[1] == '3', rec)) {
      r.messages.push_back(*message);
      stopped = true;
      break;
    }
    if (s[1] == '5' || s[1] == '6') {
      if (rec.address == records) {
        end = true;  // a whole file up to here
        continue;
      }
      r.messages.push_back(
          Msg("count " + std::to_string(rec.address) + ", records " + std::to_string(records), s,
              line.cut));
      stopped = true;
      break;
    }
    if (s[1] == '7') {
      end = true;
      continue;
    }
    ++records;
    end = false;
    if (rec.address < low) {
      ++r.fates[1];
      outside += static_cast<std::size_t>(rec.n);
      continue;
    }
    ++r.fates[0];
    ++loaded;
    PutData(r.image, rec.address - low, rec.n, rec.dataText);
  }
  if (stopped) {
    r.image.clear();
  } else if (loaded > 0 && outside > 0 && !skipOutside) {
    r.image.clear();
    char window[32];
    std::snprintf(window, sizeof window, "%08lX-FFFFFFFF (%s)", low,
                  cpu == 0 ? "SH7047" : "SH7144");
    r.messages.push_back(
        std::to_string(outside) +
        (outside == 1 ? " byte of the Boot File lies" : " bytes of the Boot File lie") +
        " outside " + window + ": is the CPU right?");
  } else if (loaded > 0 && !end) {
    r.warnings.push_back("No end record (S7) in the Boot File [" + name +
                         "]: the file may be cut short.");
  }
  return r;
}

}  // namespace tolvane::fuzz
