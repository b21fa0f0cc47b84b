#pragma once

// A USB serial adapter between the chip and the host, as far as the chip's bytes
// are concerned: it does not pass them on as they come but holds them, either
// until its latency timer next runs out (16 ms on an FTDI chip unless lowered) or
// for a fixed time. Either way a byte the chip sent while a packet was still coming
// in can reach the host after the packet's wire time, looking like an answer.

#include <chrono>
#include <cstdint>

namespace tolvane::test {

struct HeldLine {
  enum class Kind {
    None,   // bytes go on as they come
    Timer,  // bytes go on when the adapter's timer next runs out, every `hold`
    Fixed,  // each byte goes on `hold` after it came
  };
  Kind kind = Kind::None;
  std::chrono::microseconds hold{16000};

  static HeldLine LatencyTimer(std::chrono::microseconds period = std::chrono::milliseconds(16)) {
    return {Kind::Timer, period};
  }
  static HeldLine FixedHold(std::chrono::microseconds hold) { return {Kind::Fixed, hold}; }

  // When a byte that reached the adapter `at` after the adapter's timer started goes on
  // to the host, on the same reckoning. Never earlier than it came, and in order.
  std::chrono::microseconds Deliver(std::chrono::microseconds at) const {
    if (hold.count() <= 0) return at;
    switch (kind) {
      case Kind::None:
        return at;
      case Kind::Timer:
        return (at + hold - std::chrono::microseconds(1)) / hold * hold;
      case Kind::Fixed:
        return at + hold;
    }
    return at;
  }
};

}  // namespace tolvane::test
