/*
 * Reads one to eight hexadecimal digits, most significant first, into a value, and refuses
 * anything else.
 */
#include "image/hex_text.h"

namespace tolvane {

std::optional<uint32_t> HexValue(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace tolvane
