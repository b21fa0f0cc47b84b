#pragma once

// What the component's tests share, whichever far end they use.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/CommX.h"
#include "comm/comm_internal.h"
#include "platform/message_queue.h"

namespace tolvane::test {

inline std::vector<uint8_t> Pattern(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Runs `action` and expects ECommError with `message`.
inline void ExpectCommError(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no ECommError, expected \"" << message << "\"";
  } catch (const ECommError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// The component with a GUI queue that the test serves.
class CommXFixture : public ::testing::Test {
 protected:
  using Access = CommXTestAccess;

  // Serves the GUI until `done` or five seconds.
  bool Pump(const std::function<bool()>& done, uint32_t ms = 5000) {
    return gui.RunUntil(done, ms);
  }
  void PumpFor(uint32_t ms) {
    gui.RunUntil([] { return false; }, ms);
  }
  CommXHooks& Hooks() { return Access::Hooks(*comm); }
  // Counts chunk blocks in the fixture, which outlives the workers.
  void CountBlocks() {
    Hooks().allocChunk = [this](int n) {
      ++allocated;
      return new uint8_t[static_cast<std::size_t>(n)];
    };
    Hooks().freeChunk = [this](uint8_t* block, int) {
      ++freed;
      delete[] block;
    };
  }

  platform::PlainMessageQueue gui;
  std::atomic<int> allocated{0};
  std::atomic<int> freed{0};
  std::unique_ptr<TCommX> comm = std::make_unique<TCommX>(gui);
};

}  // namespace tolvane::test
