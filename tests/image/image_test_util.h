#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "image/report.h"

namespace tolvane {

inline void PrintTo(const RecordPlace& r, std::ostream* os) {
  static const char* const kFates[] = {"loaded", "skipped", "refused"};
  *os << std::hex << "0x" << r.address << std::dec << " " << r.length << " bytes "
      << kFates[static_cast<int>(r.fate)];
}

}  // namespace tolvane

namespace tolvane::test {

class CollectingSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void RecordRead(const RecordPlace& record) override { records.push_back(record); }
  std::vector<std::string> messages;
  std::vector<RecordPlace> records;
};

// A fresh directory per test, removed afterwards; tests run in parallel processes.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "tolvane-image-";
    if (info != nullptr) name += std::string(info->name()).substr(0, 40);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, std::string_view content) const {
    const std::string file = Path(name);
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }
  std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }

 private:
  std::filesystem::path path_;
};

// Bytes from hexadecimal text such as "0102FF".
inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A bytes patch of an expected image.
struct Patch {
  std::size_t offset;
  const char* hex;
};

inline std::vector<uint8_t> ImageWith(std::size_t size, uint8_t background,
                                      const std::vector<Patch>& patches) {
  std::vector<uint8_t> image(size, background);
  for (const Patch& p : patches) {
    const std::vector<uint8_t> bytes = FromHex(p.hex);
    for (std::size_t i = 0; i < bytes.size(); ++i) image.at(p.offset + i) = bytes[i];
  }
  return image;
}

// The first difference between two images, for readable failures of 256 KiB compares.
inline std::string FirstDifference(const std::vector<uint8_t>& got,
                                   const std::vector<uint8_t>& want) {
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return "offset " + std::to_string(i) + ": " + std::to_string(got[i]) +
             " != " + std::to_string(want[i]);
    }
  }
  return "";
}

}  // namespace tolvane::test

namespace tolvane::test {

// A well-formed S1/S2/S3 record (with its checksum, no line end) for data given as hex text.
inline std::string Srec(int type, uint32_t address, std::string_view hexData) {
  static const char* const kDigits = "0123456789ABCDEF";
  const int addressBytes = type + 1;
  const std::vector<uint8_t> data = FromHex(hexData);
  std::vector<uint8_t> body;
  body.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
  for (int i = addressBytes - 1; i >= 0; --i)
    body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : body) sum += b;
  body.push_back(static_cast<uint8_t>(~sum & 0xFF));
  std::string line = "S" + std::to_string(type);
  for (uint8_t b : body) {
    line += kDigits[b >> 4];
    line += kDigits[b & 15];
  }
  return line;
}

}  // namespace tolvane::test
