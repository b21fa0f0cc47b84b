#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

namespace detail {
constexpr std::array<int8_t, 256> MakeHexDigitTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
    table[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<int8_t>(c - 'A' + 10);
  }
  return table;
}
}  // namespace detail

// Value of each character as a hexadecimal digit (either case), -1 for anything else.
inline constexpr std::array<int8_t, 256> kHexDigitValue = detail::MakeHexDigitTable();

inline int HexDigit(char c) {
  return kHexDigitValue[static_cast<unsigned char>(c)];
}

// The value of a text of one to eight hexadecimal digits; nothing when the text is empty,
// longer, or holds any other character. Callers that compare signed read 0x80000000 and
// above as negative.
std::optional<uint32_t> HexValue(std::string_view text);

// One byte from exactly two hexadecimal digits, -1 otherwise: a lone digit at the end of a
// cut-off line is not half a byte.
inline int HexByte(std::string_view text) {
  if (text.size() != 2) return -1;
  const int hi = HexDigit(text[0]);
  const int lo = HexDigit(text[1]);
  return (hi | lo) < 0 ? -1 : hi * 16 + lo;
}

// Reads n bytes of two digits each from the start of `text` into `out`; returns how many
// were good before the first that is not (or that the text is too short for).
inline std::size_t HexBytes(std::string_view text, std::size_t n, uint8_t* out) {
  std::size_t good = 0;
  for (; good < n; ++good) {
    const int b = HexByte(text.substr(std::min(2 * good, text.size()), 2));
    if (b < 0) break;
    out[good] = static_cast<uint8_t>(b);
  }
  return good;
}

// `count` characters from 1-based position `pos`, clipped to the text: whatever lies beyond
// its end is simply not there, so a field past the end of a short line is empty.
inline std::string_view CutText(std::string_view text, std::size_t pos,
                                std::size_t count = std::string_view::npos) {
  if (pos == 0 || pos > text.size()) return {};
  return text.substr(pos - 1, count);
}

}  // namespace tolvane
