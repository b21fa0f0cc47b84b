#pragma once

// The tests' one clock. The engine's limits and the queue's waits both run on it
// (the queue is made with it), so a wait falls due when the clock passes its time.
//
// By default it stands still until the test moves it (Advance, Set) or the engine
// pauses on it (recorded, and passed at once): nothing moves it while a test looks
// at something. Against a far end that answers on its own (a simulated chip), Run
// lets it go by itself: at real pace, so that a slow answer on a loaded machine has
// the engine's whole limits as its margin, or quicker where the test expects a
// time-out. Its pauses then pass twentyfold quick.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sequence/write_sequence.h"

namespace tolvane::testing {

class TestClock final : public WriteClock {
 public:
  static constexpr uint32_t kPauseFactor = 20;

  explicit TestClock(std::string text = "09:41:07") : time(std::move(text)) {}

  // From now on the clock runs by itself, `factor` times as fast as real time while
  // `quick` holds (always, without one) and at real pace otherwise.
  void Run(uint32_t factor = 1, std::function<bool()> quick = {}) {
    std::lock_guard lock(mutex_);
    running_ = true;
    factor_ = factor;
    quick_ = std::move(quick);
    last_ = Real::now();
  }

  uint32_t Tick() override {
    std::lock_guard lock(mutex_);
    if (running_) {
      const auto now = Real::now();
      const auto passed = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count());
      if (passed > 0) {
        now_ += passed * (Quick() ? factor_ : 1);
        last_ += std::chrono::milliseconds(passed);
      }
    }
    return now_;
  }
  void Pause(uint32_t ms) override {
    bool running = false;
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(ms);
      running = running_;
    }
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(ms / kPauseFactor));
    Advance(ms);
  }
  std::string LocalTimeText() override { return time; }
  // A clock that stands still passes nothing by itself: a queue sleeps until it is
  // moved (or until something arrives).
  std::optional<uint32_t> RealMs(uint32_t ms) override {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    const uint32_t factor = Quick() ? factor_ : 1;
    return (ms + factor - 1) / factor;
  }
  void Watch(const Watcher& moved) override {
    std::lock_guard lock(mutex_);
    std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
    watchers_.push_back(moved);
  }

  // Any thread: moves the clock on and wakes the queues that wait on it.
  void Advance(uint32_t ms) {
    {
      std::lock_guard lock(mutex_);
      now_ += ms;
    }
    Moved();
  }
  void Set(uint32_t tick) {
    {
      std::lock_guard lock(mutex_);
      now_ = tick;
    }
    Moved();
  }
  // The engine's pauses, in order.
  std::vector<uint32_t> Pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  void ClearPauses() {
    std::lock_guard lock(mutex_);
    pauses_.clear();
  }

  std::string time;  // what LocalTimeText says

 private:
  using Real = std::chrono::steady_clock;
  bool Quick() const { return !quick_ || quick_(); }
  void Moved() {
    std::vector<std::weak_ptr<const std::function<void()>>> watchers;
    {
      std::lock_guard lock(mutex_);
      watchers = watchers_;
    }
    for (const auto& weak : watchers) {
      if (const auto moved = weak.lock()) (*moved)();
    }
  }

  std::mutex mutex_;
  uint32_t now_ = 1000;
  bool running_ = false;
  uint32_t factor_ = 1;
  std::function<bool()> quick_;
  Real::time_point last_;
  std::vector<uint32_t> pauses_;
  std::vector<std::weak_ptr<const std::function<void()>>> watchers_;
};

}  // namespace tolvane::testing
