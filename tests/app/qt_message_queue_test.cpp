// The GUI queue on Qt's event loop: the queues' common contract, and sends that a
// nested event loop serves.

#include "app/qt/qt_message_queue.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app_test_util.h"
#include "message_queue_contract.h"

namespace tolvane::testing {
namespace {

using qt::QtMessageQueue;

struct QtTraits {
  using Queue = QtMessageQueue;
  static bool Serve(Queue&, const std::function<bool()>& done, int timeoutMs) {
    return WaitFor(done, timeoutMs);
  }
  static void CatchErrors(Queue& q, std::function<void(const std::string&)> shown) {
    q.SetErrorHandler([shown = std::move(shown)](const std::exception& e) { shown(e.what()); });
  }
  static constexpr int kMaxSelfPostRuns = 1;
};

}  // namespace
}  // namespace tolvane::testing

namespace tolvane::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MessageQueueContract, ::tolvane::testing::QtTraits);
}  // namespace tolvane::test

namespace tolvane::testing {
namespace {

// A modal box runs its own event loop; a worker's send must get through it.
TEST(QtMessageQueue, SendIsServedInsideANestedLoop) {
  QtMessageQueue queue;
  std::atomic<int> result{-1};
  std::thread worker;
  QEventLoop modal;
  QTimer::singleShot(0, [&] {
    worker = std::thread([&] {
      result = queue.Send([] {}) ? 1 : 0;
      QMetaObject::invokeMethod(&modal, "quit", Qt::QueuedConnection);
    });
  });
  QTimer::singleShot(5000, &modal, &QEventLoop::quit);
  modal.exec();
  worker.join();
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace tolvane::testing
