/*
 * Checks UTF-8 one sequence at a time and turns any text into valid UTF-8. Utf8Length accepts only
 * shortest forms of scalar values up to U+10FFFF. Utf8OrLatin1 copies each valid sequence whole
 * and re-encodes every other byte as the two-byte form of the Latin-1 character with the same
 * value.
 */
#include "app/cli/utf8.h"

#include <cstdint>

namespace tolvane::cli {

std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  uint32_t cp;
  // Leads 0xC0 and 0xC1 are left out because every two-byte form they start is overlong; the
  // lead's payload bits seed cp.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid and is never read past.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
      cp > 0x10FFFF) {
    return 0;
  }
  return n;
}

std::string Utf8OrLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = Utf8Length(text, i)) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i++]);
    // Example: a lone 0xE9 becomes 0xC3 0xA9, which is U+00E9. ASCII never reaches this point
    // because Utf8Length returns 1 for it.
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
  return out;
}

}  // namespace tolvane::cli
