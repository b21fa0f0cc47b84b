#include "platform/serial.h"

namespace tolvane::platform {

uint32_t LineErrorBits(const LineCounters& before, const LineCounters& now) {
  uint32_t bits = 0;
  if (now.bufOverrun != before.bufOverrun) bits |= kErrorRxOver;
  if (now.overrun != before.overrun) bits |= kErrorOverrun;
  if (now.parity != before.parity) bits |= kErrorParity;
  if (now.frame != before.frame) bits |= kErrorFrame;
  if (now.brk != before.brk) bits |= kErrorBreak;
  return bits;
}

}  // namespace tolvane::platform
