#pragma once

// Real time sped up twentyfold, so the write engine's multi-second limits pass in a
// fraction of a second and its pauses shrink alike. Clock texts are real unless a
// fixed one is given.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "sequence/scaled_clock.h"
#include "sequence/write_sequence.h"

namespace tolvane::testing {

class QuickClock final : public ScaledWriteClock {
 public:
  static constexpr uint32_t kFactor = 20;
  explicit QuickClock(std::string fixedText = {})
      : ScaledWriteClock(kFactor, std::move(fixedText)) {}
};

// Real time for the tick, so a run that must not time out has the engine's whole
// limits (5 to 10 s of wall time) as its margin on a loaded machine, while the
// walk's short wait after its last block still passes; pauses are sped up as
// QuickClock's are.
class RealTickClock final : public WriteClock {
 public:
  explicit RealTickClock(std::string text = "09:41:07") : text_(std::move(text)) {}
  uint32_t Tick() override {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count());
  }
  void Pause(uint32_t ms) override { quick_.Pause(ms); }
  std::string LocalTimeText() override { return text_; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  QuickClock quick_;
  std::string text_;
};

// Twentyfold quick while `sequence` is in one waiting state and real in every other,
// so a run can time out only where the test expects the far end to leave it waiting,
// while answers still come no sooner than the wire allows.
class QuickInOneStateClock final : public WriteClock {
 public:
  explicit QuickInOneStateClock(std::string text) : text_(std::move(text)) {}
  void QuickIn(const WriteSequence& sequence, int state) {
    sequence_ = &sequence;
    state_ = state;
  }
  // Called by the engine's own thread, where its state changes.
  uint32_t Tick() override {
    const uint32_t quick = quick_.Tick();
    const uint32_t passed = quick - last_;
    now_ += InQuickState() ? passed : passed / QuickClock::kFactor;
    last_ = quick;
    return now_;
  }
  void Pause(uint32_t ms) override { quick_.Pause(ms); }
  // The engine's rests shrink with its limits in the quick state, or a time-out there
  // would still wait its whole length in real time.
  uint32_t RealMs(uint32_t ms) override { return InQuickState() ? quick_.RealMs(ms) : ms; }
  std::string LocalTimeText() override { return text_; }

 private:
  bool InQuickState() const { return sequence_ != nullptr && sequence_->WriteState() == state_; }

  QuickClock quick_;
  std::string text_;
  const WriteSequence* sequence_ = nullptr;
  int state_ = -1;
  uint32_t now_ = 0;
  uint32_t last_ = 0;
};

}  // namespace tolvane::testing
