/*
 * Test helpers for the image loaders: a message sink that keeps every callback, builders of
 * expected images from hex patches, a readable first-difference report, and writers of S-record
 * and Intel HEX record text. Loader tests compare the sink's vectors and the loaded bytes against
 * what these build.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "image/report.h"
#include "srecord.h"
#include "temp_dir.h"

namespace tolvane {

// GoogleTest finds this printer through the namespace when a RecordPlace appears in a failed
// comparison; kFates is indexed by the fate's integer value, so its order must follow RecordFate's
// enumerators.
inline void PrintTo(const RecordPlace& r, std::ostream* os) {
  static const char* const kFates[] = {"loaded", "skipped", "refused", "clipped"};
  *os << std::hex << "0x" << r.address << std::dec << " " << r.length << " bytes "
      << kFates[static_cast<int>(r.fate)];
}

}  // namespace tolvane

namespace tolvane::test {

// Keeps each callback's argument in call order, so a test can compare the whole sequence of
// messages, record places and entry addresses.
class CollectingSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void RecordRead(const RecordPlace& record) override { records.push_back(record); }
  void EntryRead(uint32_t address) override { entries.push_back(address); }
  std::vector<std::string> messages;
  std::vector<RecordPlace> records;
  std::vector<uint32_t> entries;
};

// Bytes from hexadecimal text such as "0102FF".
inline std::vector<uint8_t> FromHex(std::string_view hex) {
  // Two digits make one byte, and the loop needs both, so a last lone digit is dropped: "ABC"
  // gives the single byte 0xAB.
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
  // Size 0 with no patches gives an empty vector, which is how a failed load is expected to look;
  // at() throws if a patch runs past the size.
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
  // An empty result means both images agree; differing byte values are printed in decimal.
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
  return SRecord(type, address, FromHex(hexData));
}

// An Intel HEX record with its checksum, no line end.
inline std::string Ihex(int type, unsigned offset, std::string_view hexData) {
  const std::vector<uint8_t> data = FromHex(hexData);
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                static_cast<uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  // Worked case: an empty type 1 record at offset 0 sums to 1, and the low byte of -1 is FF,
  // giving ":00000001FF".
  unsigned sum = 0;
  for (const uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<uint8_t>(-sum));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = ":";
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tolvane::test
