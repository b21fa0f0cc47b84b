/*
 * Turns what `ports` found into its printed lines, kept apart from the probing so the wording can
 * be checked without any device. Padded aligns columns by counting UTF-8 characters, and ComNumber
 * supplies the number that sorts the system's list.
 */
#include "app/cli/ports_text.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "app/cli/terminal_text.h"
#include "platform/serial.h"

namespace tolvane::cli {

namespace {

// The column after a name, wide enough for the usual ones; counted in characters so
// that a name in any script keeps the columns.
std::string Padded(const std::string& text, std::size_t width) {
  const auto characters =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // A UTF-8 continuation byte has the form 10xxxxxx, so counting only the other bytes counts
        // characters: "é" is two bytes but counts once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  // A name at or past the width still gets one space, so it never runs into the next column.
  return text + std::string(characters < width ? width - characters : 1, ' ');
}

// n for "COMn" in any case, else 0: such names sort by number, the rest after them.
unsigned long ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 12) return 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // OR with 0x20 lowers ASCII letters, so "Com3" matches as "COM3"; the 12-byte cap allows at
    // most nine digits, which always fit in n.
    if ((name[i] | 0x20) != "com"[i]) return 0;
  }
  unsigned long n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return n;
}

}  // namespace

std::string ComPortLine(int number, const std::string& device, bool mapped,
                        const std::string& state) {
  char head[16];
  std::snprintf(head, sizeof head, "COM%d  ", number);
  return head + Padded(device + (mapped ? " (mapped)" : ""), 32) + state + '\n';
}

std::string ModemInputsText(std::optional<uint32_t> lines) {
  if (!lines) return "no modem inputs";
  std::string text;
  for (const auto& [bit, name] :
       {std::pair{platform::kModemCts, "CTS"}, std::pair{platform::kModemDsr, "DSR"},
        std::pair{platform::kModemDcd, "DCD"}, std::pair{platform::kModemRi, "RI"}}) {
    if (!text.empty()) text += ", ";
    text += name;
    text += (*lines & bit) != 0 ? " on" : " off";
  }
  return text;
}

std::string SystemPortsText(std::vector<SystemPortRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const SystemPortRow& a, const SystemPortRow& b) {
    const unsigned long na = ComNumber(a.name);
    const unsigned long nb = ComNumber(b.name);
    // A COM name has false for na == 0, so it sorts before the rest, then by number, which puts
    // COM2 before COM10; other names sort by name.
    return std::make_tuple(na == 0, na, a.name) < std::make_tuple(nb == 0, nb, b.name);
  });
  std::string text = "Ports Windows knows (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM):\n";
  for (const SystemPortRow& row : rows) {
    text +=
        "  " + Padded(TerminalSafe(row.name), 7) + Padded(TerminalSafe(row.driver), 24) + row.state;
    if (row.port != row.name) text += " (--port " + TerminalSafe(row.port) + ")";
    text += '\n';
  }
  if (rows.empty()) text += "  none listed\n";
  return text;
}

}  // namespace tolvane::cli
