#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane::platform {

// The time by which a message queue's resting polls fall due: the system's tick in
// the programs, a clock a test moves by hand in the tests.
class QueueClock {
 public:
  virtual ~QueueClock() = default;
  // Wrapping milliseconds.
  virtual uint32_t Tick() = 0;
  // Real milliseconds in which `ms` of this clock pass, for how long a queue may
  // sleep before a due time; nothing for a clock that moves only when moved, which
  // tells its watchers instead.
  virtual std::optional<uint32_t> RealMs(uint32_t ms) { return ms; }
  // `moved` is called, on the thread that moves the clock, each time it is moved,
  // for as long as the caller keeps it. A clock that runs by itself calls nothing.
  using Watcher = std::shared_ptr<const std::function<void()>>;
  virtual void Watch(const Watcher& moved) { (void)moved; }
};

// The system's tick (TickCount).
QueueClock& SystemQueueClock();

}  // namespace tolvane::platform
