#pragma once

// Waiting in a test for what another thread or process brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::test {

// Looks at `done` until it holds or `timeoutMs` pass; between looks runs `between`,
// by default a rest of 10 ms. Returns `done()`.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs,
                    const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

}  // namespace tolvane::test
