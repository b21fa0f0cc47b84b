#pragma once

// A clock the test moves by hand: the tick stands where it is put, and pauses are
// recorded and move it on without sleeping.

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/write_sequence.h"

namespace tolvane::testing {

class FakeClock final : public WriteClock {
 public:
  uint32_t Tick() override { return now; }
  void Pause(uint32_t ms) override {
    pauses.push_back(ms);
    now += ms;
  }
  std::string LocalTimeText() override { return time; }
  uint32_t now = 1000;
  std::string time = "09:41:07";
  std::vector<uint32_t> pauses;
};

}  // namespace tolvane::testing
