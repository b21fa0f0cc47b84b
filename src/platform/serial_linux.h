#pragma once

// Line-error counters of a Linux serial driver (TIOCGICOUNT). Linux files only.

#include <cstdint>

namespace tolvane::platform::linux_serial {

struct LineCounters {
  uint32_t frame = 0;
  uint32_t overrun = 0;
  uint32_t parity = 0;
  uint32_t brk = 0;
  uint32_t bufOverrun = 0;
};
// Error bits for what changed between two samples (kError*; a break gives kErrorBreak).
uint32_t LineErrorBits(const LineCounters& before, const LineCounters& now);

}  // namespace tolvane::platform::linux_serial
