#include "app/cli/terminal_text.h"

#include <cstdio>

#include "app/cli/utf8.h"

namespace tolvane::cli {

namespace {

void Escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    default:
      break;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    const std::size_t n = byte >= 0x80 ? Utf8Length(text, i) : 0;
    // U+0080 to U+009F are the C1 controls (CSI, OSC and the like).
    if (n == 0 || (n == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
      // A byte outside UTF-8 could be a C1 control to an 8-bit terminal.
      Escape(out, n == 0 ? byte : static_cast<unsigned char>(text[i + 1]));
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

}  // namespace tolvane::cli
