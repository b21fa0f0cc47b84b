#pragma once

// The engine's time run `factor` times as fast as the wall clock, pauses and rests
// shortened alike: at 20 a silent chip's 10 s ending comes after half a second. For runs
// against a simulated chip, where no one may wait out a real time-out; a real board
// needs real time.

#include <cstdint>
#include <string>
#include <utility>

#include "sequence/write_sequence.h"

namespace tolvane {

class ScaledWriteClock : public WriteClock {
 public:
  // A `fixedText` stands for the local time, for output a test compares whole.
  explicit ScaledWriteClock(uint32_t factor, std::string fixedText = {})
      : factor_(factor), fixedText_(std::move(fixedText)) {}
  // Wraps as the system tick does, so differences stay right across the wrap.
  uint32_t Tick() override { return system_.Tick() * factor_; }
  void Pause(uint32_t ms) override { system_.Pause(RealMs(ms)); }
  uint32_t RealMs(uint32_t ms) override { return (ms + factor_ - 1) / factor_; }
  std::string LocalTimeText() override {
    return fixedText_.empty() ? system_.LocalTimeText() : fixedText_;
  }

 private:
  uint32_t factor_;
  std::string fixedText_;
  SystemWriteClock system_;
};

}  // namespace tolvane
