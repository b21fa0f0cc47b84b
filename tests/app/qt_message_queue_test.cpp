// The GUI queue on Qt's event loop: order, sends from workers, errors, shutdown.

#include "app/qt/qt_message_queue.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_test_util.h"

namespace tolvane::testing {
namespace {

using qt::QtMessageQueue;

TEST(QtMessageQueue, PostedCallsRunInPostingOrder) {
  QtMessageQueue queue;
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) queue.Post([&seen, i] { seen.push_back(i); });
  EXPECT_TRUE(seen.empty());
  queue.ProcessMessages();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtMessageQueue, ProcessMessagesDoesNotSpinOnACallThatPostsItself) {
  QtMessageQueue queue;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    queue.Post(again);
  };
  queue.Post(again);
  queue.ProcessMessages();
  EXPECT_EQ(runs, 1);
  queue.Shutdown();
}

TEST(QtMessageQueue, SendFromAWorkerRunsOnTheGuiThreadAndWaits) {
  QtMessageQueue queue;
  std::atomic<bool> onGui{false};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = queue.Send([&] { onGui = queue.IsGuiThread(); }) ? 1 : 0; });
  EXPECT_TRUE(WaitFor([&] { return result != -1; }, 5000));
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(onGui);
}

TEST(QtMessageQueue, SendFromTheGuiThreadRunsAtOnce) {
  QtMessageQueue queue;
  bool ran = false;
  EXPECT_TRUE(queue.Send([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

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

TEST(QtMessageQueue, AnExceptionGoesToTheHandlerAndLaterCallsStillRun) {
  QtMessageQueue queue;
  std::vector<std::string> errors;
  queue.SetErrorHandler([&](const std::exception& e) { errors.push_back(e.what()); });
  bool later = false;
  queue.Post([] { throw std::runtime_error("Can not open the COM port"); });
  queue.Post([&] { later = true; });
  queue.ProcessMessages();
  EXPECT_EQ(errors, std::vector<std::string>{"Can not open the COM port"});
  EXPECT_TRUE(later);
}

TEST(QtMessageQueue, ShutdownReleasesABlockedSenderAndDropsLaterCalls) {
  QtMessageQueue queue;
  std::atomic<int> result{-1};
  std::atomic<bool> ran{false};
  std::thread worker([&] { result = queue.Send([&] { ran = true; }) ? 1 : 0; });
  // The GUI thread never serves the send; shutting down must free the worker.
  while (result == -1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.Shutdown();
  }
  worker.join();
  EXPECT_EQ(result, 0);
  bool posted = false;
  queue.Post([&] { posted = true; });
  std::thread late([&] { result = queue.Send([] {}) ? 1 : 0; });
  late.join();
  queue.ProcessMessages();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(posted);
  EXPECT_EQ(result, 0);
}

// Far beyond any test's run: a poll with this rest runs only when something lets it.
constexpr uint32_t kNeverDueMs = 3'600'000;

TEST(QtMessageQueue, APollRestsUntilItIsDueOrSomethingElseHasRun) {
  QtMessageQueue queue;
  std::vector<std::string> order;
  queue.PostPoll([&] { order.push_back("poll"); }, kNeverDueMs);
  EXPECT_FALSE(WaitFor([&] { return !order.empty(); }, 30));
  queue.Post([&] { order.push_back("post"); });
  EXPECT_TRUE(WaitFor([&] { return order.size() == 2; }, 10000));
  EXPECT_EQ(order, (std::vector<std::string>{"post", "poll"}));

  bool due = false;
  queue.PostPoll([&] { due = true; }, 1);
  EXPECT_TRUE(WaitFor([&] { return due; }, 10000));
}

// What lets a resting poll run early from another thread: a call, or a wake-up.
struct ArrivalCase {
  const char* name;
  std::function<void(QtMessageQueue&)> arrive;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << c.name;
}

class QtPollArrivalTest : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(QtPollArrivalTest, LetsARestingPollRun) {
  QtMessageQueue queue;
  bool ran = false;
  queue.PostPoll([&] { ran = true; }, kNeverDueMs);
  std::thread worker([&] { GetParam().arrive(queue); });
  EXPECT_TRUE(WaitFor([&] { return ran; }, 10000));
  worker.join();
  queue.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, QtPollArrivalTest,
    ::testing::Values(ArrivalCase{"PostFromAWorker", [](QtMessageQueue& q) { q.Post([] {}); }},
                      ArrivalCase{"SendFromAWorker", [](QtMessageQueue& q) { q.Send([] {}); }},
                      ArrivalCase{"WakeFromAWorker", [](QtMessageQueue& q) { q.WakePolls(); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Two waits resting side by side: letting them go once must not start them waking
// each other, and neither may a wait's own re-posting.
TEST(QtMessageQueue, RePostedPollsRestAgain) {
  QtMessageQueue queue;
  int first = 0;
  int second = 0;
  std::function<void()> waitFirst = [&] {
    ++first;
    queue.PostPoll(waitFirst, kNeverDueMs);
  };
  std::function<void()> waitSecond = [&] {
    ++second;
    queue.PostPoll(waitSecond, kNeverDueMs);
  };
  queue.PostPoll(waitFirst, kNeverDueMs);
  queue.PostPoll(waitSecond, kNeverDueMs);
  queue.Post([] {});
  WaitFor([] { return false; }, 30);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  queue.WakePolls();
  WaitFor([] { return false; }, 30);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  queue.Shutdown();
}

}  // namespace
}  // namespace tolvane::testing
