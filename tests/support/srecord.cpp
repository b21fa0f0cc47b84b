/*
 * Builds Motorola S-record text for tests. SRecord lays out a count byte, the address most
 * significant byte first, the data and a checksum, then writes them as uppercase hex after "S" and
 * the type digit. SRecords cuts a buffer into consecutive records, each address moved on by the
 * bytes already written, and puts a line end after each record. Pattern fills a buffer with bytes
 * that rise by 7, wrapping at 256.
 */
#include "srecord.h"

#include <algorithm>

namespace tolvane::test {

std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data) {
  static const char* const kDigits = "0123456789ABCDEF";
  // The type digit plus one is the address width: S1 takes 2 bytes, S2 takes 3 and S3 takes 4.
  const int addressBytes = type + 1;
  std::vector<uint8_t> body;
  // The count covers the address, the data and the checksum byte, but not itself: S1 with 4 data
  // bytes gives 2 + 4 + 1 = 7.
  body.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
  for (int i = addressBytes - 1; i >= 0; --i) {
    // Shifting by 8 * i from the top byte down writes the address big-endian: for S1 and 0x1234,
    // 0x12 comes before 0x34.
    body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  }
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : body) sum += b;
  // The checksum is the low byte of the sum of count, address and data, with its bits inverted: a
  // sum of 0x13 gives 0xEC.
  body.push_back(static_cast<uint8_t>(~sum));
  // Not "S" + text: GCC 12 at -O3 reports a false overlap for it.
  std::string line = "S";
  line += std::to_string(type);
  for (uint8_t b : body) {
    line += kDigits[b >> 4];
    line += kDigits[b & 15];
  }
  return line;
}

std::string SRecords(int type, uint32_t address, const std::vector<uint8_t>& data,
                     std::string_view lineEnd, std::size_t perRecord) {
  std::string text;
  // 70 bytes with perRecord 32 give records of 32, 32 and 6 bytes at address, address + 32 and
  // address + 64.
  for (std::size_t offset = 0; offset < data.size(); offset += perRecord) {
    const std::size_t n = std::min(perRecord, data.size() - offset);
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
    text += SRecord(type, address + static_cast<uint32_t>(offset),
                    {first, first + static_cast<std::ptrdiff_t>(n)});
    text += lineEnd;
  }
  return text;
}

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // seed + i * 7 is reduced modulo 256 by the cast, so the pattern wraps instead of saturating.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

}  // namespace tolvane::test
