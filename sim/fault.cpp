/*
 * Parses and prints fault specifications of the form [board:]name[@argument] for the simulator,
 * using one table of names, argument rules and upper limits for both directions. Also gives each
 * CPU's RAM window size from the CPU table.
 */
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "sim/sim_chip.h"
#include "src/chip/cpu_table.h"

namespace tolvane::sim {

namespace {

enum class Arg { None, Required, Optional };

struct FaultName {
  FaultKind kind;
  std::string_view name;
  Arg arg;
  // Noise uses 0xFFFFFFFF as its limit, which ParseFault treats as no limit at all.
  uint32_t limit;  // arguments must stay below this
};

// The longest echo: two length bytes and the largest RAM window.
constexpr uint32_t kMaxEcho = 2 + 10240;

constexpr std::array<FaultName, 14> kFaults{{
    {FaultKind::Silent, "silent", Arg::None, 0},
    {FaultKind::NoLock, "no-lock", Arg::None, 0},
    {FaultKind::EraseError, "erase-error", Arg::None, 0},
    {FaultKind::EraseHang, "erase-hang", Arg::None, 0},
    {FaultKind::EchoCorrupt, "echo-corrupt", Arg::Required, kMaxEcho},
    {FaultKind::NoStart, "no-start", Arg::None, 0},
    {FaultKind::NoReady, "no-ready", Arg::None, 0},
    {FaultKind::WriteError, "write-error", Arg::Required, kFlashSize},
    {FaultKind::BlockHang, "block-hang", Arg::Required, kFlashSize},
    {FaultKind::Unplug, "unplug", Arg::Required, kFlashSize / kBlockSize + 1},
    {FaultKind::Noise, "noise", Arg::Optional, 0xFFFFFFFFu},
    {FaultKind::DupAck, "dup-ack", Arg::Required, kFlashSize},
    {FaultKind::EarlyAck, "early-ack", Arg::Required, kFlashSize / kBlockSize},
    {FaultKind::StuckBit, "stuck-bit", Arg::Required, kFlashSize},
}};

// Decimal, or hexadecimal after 0x; for example "0x1F" gives 31. A bare "0x" is read as decimal
// and fails on the x.
bool ParseNumber(std::string_view text, uint32_t& out) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    } else {
      return false;
    }
    value = value * base + digit;
    // Checked after each digit, so any value beyond 32 bits fails rather than wraps.
    if (value > 0xFFFFFFFFu) return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

uint32_t RamWindow(Cpu cpu) {
  return kCpus[cpu == Cpu::SH7047 ? 0 : 1].window.Size();
}

bool ParseFault(const std::string& text, Fault& out) {
  std::string_view view(text);
  uint32_t board = 0;
  if (const size_t colon = view.find(':'); colon != std::string_view::npos) {
    // An explicit board 0 is rejected, since 0 in a Fault means every board.
    if (!ParseNumber(view.substr(0, colon), board) || board == 0) return false;
    view.remove_prefix(colon + 1);
  }
  const size_t at = view.find('@');
  // Without '@' the whole rest of the text is the name.
  const std::string_view name = view.substr(0, at);
  for (const FaultName& f : kFaults) {
    if (f.name != name) continue;
    Fault fault{f.kind, 0, board};
    if (at == std::string_view::npos) {
      if (f.arg == Arg::Required) return false;
    } else {
      if (f.arg == Arg::None) return false;
      if (!ParseNumber(view.substr(at + 1), fault.arg)) return false;
      // For example write-error needs an address below kFlashSize, and unplug allows packet counts
      // 0 up to the block count.
      if (f.limit != 0xFFFFFFFFu && fault.arg >= f.limit) return false;
    }
    out = fault;
    return true;
  }
  return false;
}

std::string FaultText(const Fault& fault) {
  for (const FaultName& f : kFaults) {
    if (f.kind != fault.kind) continue;
    std::string text = fault.board != 0 ? std::to_string(fault.board) + ":" : "";
    text += f.name;
    // Addresses print in hex and counts in decimal; both forms parse back to the same value.
    const bool address = f.kind == FaultKind::WriteError || f.kind == FaultKind::BlockHang ||
                         f.kind == FaultKind::DupAck || f.kind == FaultKind::StuckBit;
    // Noise with argument 0 prints without one, which parses back to 0, and the constructor then
    // keeps noiseSeed.
    if (f.arg == Arg::Required || (f.arg == Arg::Optional && fault.arg != 0)) {
      if (address) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%X", fault.arg);
        text += "@";
        text += buf;
      } else {
        text += '@';
        text += std::to_string(fault.arg);
      }
    }
    return text;
  }
  return "?";
}

}  // namespace tolvane::sim
