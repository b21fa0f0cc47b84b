#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_chip.h"
#include "tests/sim/scripted_host.h"

namespace tolvane::sim::testing {

// Long enough for a chip that does answer (even under a sanitizer), short enough
// that waiting it out for one that should not answer costs little.
inline constexpr int kAnswerMs = 2000;
inline constexpr int kQuietMs = 100;

// Names parameterised cases after their `name` field.
struct CaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

inline SimOptions FastOptions() {
  SimOptions o;
  o.fast = true;
  o.eraseMs = 1;
  o.blockMs = 0;
  return o;
}

// A chip on a pseudo-terminal with a scripted host opened on it, and the steps of
// a write as helpers that report what went wrong.
class SimFixture : public ::testing::Test {
 public:  // for scenarios kept in tables
  void StartChip(SimOptions options = FastOptions()) {
    chip_ = std::make_unique<SimChip>(std::move(options));
    chip_->Start();
    ASSERT_TRUE(host_.Open(chip_->DevicePath()));
    ASSERT_TRUE(host_.SetLine(kBootMode));
  }

  ::testing::AssertionResult Expect(const std::vector<uint8_t>& send, uint8_t answer) {
    if (!host_.Write(send)) return ::testing::AssertionFailure() << "write failed";
    const auto got = host_.Read(1, kAnswerMs);
    if (got.empty()) return ::testing::AssertionFailure() << "no answer";
    if (got[0] != answer) {
      return ::testing::AssertionFailure()
             << "answer " << int{got[0]} << ", wanted " << int{answer};
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Quiet(const std::vector<uint8_t>& send) {
    if (!host_.Write(send)) return ::testing::AssertionFailure() << "write failed";
    const auto got = host_.Drain(kQuietMs);
    if (!got.empty()) return ::testing::AssertionFailure() << got.size() << " bytes answered";
    return ::testing::AssertionSuccess();
  }

  // Sends bytes at line settings the chip does not listen at: each is counted as
  // garbled and none is answered. Returns once the chip has taken them all, so that
  // a line change after this cannot reach bytes still on their way.
  ::testing::AssertionResult Garbled(const std::vector<uint8_t>& send) {
    const uint32_t before = chip_->Stats().garbled;
    if (!host_.Write(send)) return ::testing::AssertionFailure() << "write failed";
    const bool taken = WaitForChip([&](const SimStats& s) {
      return s.garbled >= before + static_cast<uint32_t>(send.size());
    });
    if (!taken) {
      return ::testing::AssertionFailure()
             << chip_->Stats().garbled - before << " of " << send.size() << " bytes garbled";
    }
    const auto got = host_.Drain(kQuietMs);
    if (!got.empty()) return ::testing::AssertionFailure() << got.size() << " bytes answered";
    return ::testing::AssertionSuccess();
  }

  // Whether the chip's stats come to satisfy `done` within kAnswerMs.
  bool WaitForChip(const std::function<bool(const SimStats&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    while (!done(chip_->Stats())) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  ::testing::AssertionResult Lock() { return Expect({0x00}, 0x00); }
  ::testing::AssertionResult Erase() { return Expect({0x55}, 0xAA); }

  // Sends the framed program and checks the echo; the start answer is left unread.
  ::testing::AssertionResult Download(const std::vector<uint8_t>& program) {
    const auto framed = Framed(program);
    if (!host_.Write(framed)) return ::testing::AssertionFailure() << "write failed";
    // Heard at the wire's pace, also when fast: up to 10 KiB take seconds at 19200.
    const auto echo = host_.Read(framed.size(), kAnswerMs + static_cast<int>(framed.size()));
    if (echo != framed) {
      return ::testing::AssertionFailure() << "echo of " << echo.size() << " bytes differs";
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Ready() {
    if (!host_.SetLine(kBootProgram)) return ::testing::AssertionFailure() << "line";
    return Expect({0xAB}, 0xCD);
  }

  // Lock, erase, boot program, start and ready: the chip takes blocks.
  ::testing::AssertionResult ReachBlocks() {
    for (auto step : {&SimFixture::Lock, &SimFixture::Erase}) {
      auto r = (this->*step)();
      if (!r) return r;
    }
    if (auto r = Download(Pattern(64, 1)); !r) return r;
    const auto start = host_.Read(1, kAnswerMs);
    if (start != std::vector<uint8_t>{0xAA}) return ::testing::AssertionFailure() << "no start";
    return Ready();
  }

  std::unique_ptr<SimChip> chip_;
  ScriptedHost host_;
};

}  // namespace tolvane::sim::testing
