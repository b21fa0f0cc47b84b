// The GUI thread's queue on a hidden window: the queues' common contract.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "message_queue_contract.h"
#include "platform/message_queue_win32.h"

namespace {

using tolvane::platform::Win32MessageQueue;

struct Win32Traits {
  using Queue = Win32MessageQueue;
  static bool Serve(Queue& q, const std::function<bool()>& done, int timeoutMs) {
    return q.RunUntil(done, static_cast<uint32_t>(timeoutMs));
  }
  static void CatchErrors(Queue& q, std::function<void(const std::string&)> shown) {
    q.SetErrorHandler([shown = std::move(shown)](const std::exception& e) { shown(e.what()); });
  }
  // A window's queue may hand over a call posted while it runs.
  static constexpr int kMaxSelfPostRuns = 2;
};

}  // namespace

namespace tolvane::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, MessageQueueContract, Win32Traits);
}  // namespace tolvane::test
