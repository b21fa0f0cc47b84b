/*
 * Millisecond tick and sleep from the standard steady clock, with the tick shared as one queue
 * clock.
 */
#include "platform/tick.h"

#include <chrono>
#include <thread>

#include "platform/queue_clock.h"

namespace tolvane::platform {

uint32_t TickCount() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count wraps.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QueueClock& SystemQueueClock() {
  struct System final : QueueClock {
    uint32_t Tick() override { return TickCount(); }
  };
  static System clock;
  return clock;
}

}  // namespace tolvane::platform
