#pragma once

// What every GUI thread's queue promises, stated once for all of them. A test file
// instantiates the suite for its queue with a traits type:
//   struct Traits {
//     using Queue = ...;
//     // Runs the queue until `done` or `timeoutMs`; returns `done()`.
//     static bool Serve(Queue& q, const std::function<bool()>& done, int timeoutMs);
//     // Where an exception that leaves a call goes: its text to `shown`.
//     static void CatchErrors(Queue& q, std::function<void(const std::string&)> shown);
//     // Runs of a call that posts itself again, at most, in one ProcessMessages.
//     static constexpr int kMaxSelfPostRuns = 1;
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, MessageQueueContract, Traits);
// The queue is made on the GUI thread, with the system's clock or with a clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_clock.h"

namespace tolvane::test {

// Far beyond any test's run: a poll with this rest runs only when something lets it.
inline constexpr uint32_t kNeverDueMs = 3'600'000;

template <class Traits>
class MessageQueueContract : public ::testing::Test {
 protected:
  bool Serve(const std::function<bool()>& done, int timeoutMs) {
    return Traits::Serve(queue_, done, timeoutMs);
  }
  typename Traits::Queue queue_;
};

TYPED_TEST_SUITE_P(MessageQueueContract);

TYPED_TEST_P(MessageQueueContract, PostedCallsRunInOrderAfterTheCurrentOne) {
  auto& queue = this->queue_;
  std::vector<int> seen;
  queue.Post([&] {
    seen.push_back(0);
    queue.Post([&] { seen.push_back(5); });
  });
  for (int i = 1; i < 5; ++i) queue.Post([&seen, i] { seen.push_back(i); });
  EXPECT_TRUE(seen.empty());
  queue.ProcessMessages();
  EXPECT_GE(seen.size(), 5u);
  EXPECT_TRUE(this->Serve([&] { return seen.size() == 6; }, 5000));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TYPED_TEST_P(MessageQueueContract, ProcessMessagesDoesNotSpinOnACallThatPostsItself) {
  auto& queue = this->queue_;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    queue.Post(again);
  };
  queue.Post(again);
  queue.ProcessMessages();
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, TypeParam::kMaxSelfPostRuns);
  queue.Shutdown();
}

TYPED_TEST_P(MessageQueueContract, SendFromAWorkerRunsOnTheGuiThreadAndWaits) {
  auto& queue = this->queue_;
  std::atomic<bool> onGui{false};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = queue.Send([&] { onGui = queue.IsGuiThread(); }) ? 1 : 0; });
  EXPECT_TRUE(this->Serve([&] { return result != -1; }, 5000));
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(onGui);
}

TYPED_TEST_P(MessageQueueContract, SendFromTheGuiThreadRunsAtOnce) {
  bool ran = false;
  EXPECT_TRUE(this->queue_.Send([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TYPED_TEST_P(MessageQueueContract, AnExceptionGoesToTheHandlerAndLaterCallsStillRun) {
  auto& queue = this->queue_;
  std::vector<std::string> errors;
  TypeParam::CatchErrors(queue, [&](const std::string& text) { errors.push_back(text); });
  bool later = false;
  queue.Post([] { throw std::runtime_error("Can not open the COM port"); });
  queue.Post([&] { later = true; });
  EXPECT_TRUE(this->Serve([&] { return later; }, 5000));
  EXPECT_EQ(errors, std::vector<std::string>{"Can not open the COM port"});
}

TYPED_TEST_P(MessageQueueContract, ShutdownReleasesABlockedSenderAndDropsLaterCalls) {
  auto& queue = this->queue_;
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

TYPED_TEST_P(MessageQueueContract, APollRestsUntilItIsDueOrSomethingElseHasRun) {
  auto& queue = this->queue_;
  std::vector<std::string> order;
  queue.PostPoll([&] { order.push_back("poll"); }, kNeverDueMs);
  EXPECT_FALSE(this->Serve([&] { return !order.empty(); }, 30));
  queue.Post([&] { order.push_back("post"); });
  EXPECT_TRUE(this->Serve([&] { return order.size() == 2; }, 10000));
  EXPECT_EQ(order, (std::vector<std::string>{"post", "poll"}));

  bool due = false;
  queue.PostPoll([&] { due = true; }, 1);
  EXPECT_TRUE(this->Serve([&] { return due; }, 10000));
}

// A poll's rest runs on the queue's clock: it is due once the clock has passed its
// time, however little or much real time that takes, and moving the clock from
// another thread wakes the queue resting on it.
TYPED_TEST_P(MessageQueueContract, APollIsDueWhenTheQueuesClockHasPassedItsTime) {
  testing::TestClock clock;
  typename TypeParam::Queue queue(clock);
  std::vector<std::string> order;
  queue.PostPoll([&] { order.push_back("first"); }, 100);
  queue.PostPoll([&] { order.push_back("second"); }, 200);
  clock.Advance(99);
  queue.ProcessMessages();
  EXPECT_TRUE(order.empty());
  clock.Advance(1);
  EXPECT_TRUE(TypeParam::Serve(
      queue, [&] { return !order.empty(); }, 10000));
  EXPECT_EQ(order, std::vector<std::string>{"first"});

  std::thread mover([&] { clock.Advance(100); });
  EXPECT_TRUE(TypeParam::Serve(
      queue, [&] { return order.size() == 2; }, 10000));
  mover.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  queue.Shutdown();
}

// What lets a resting poll run early from another thread: a call, or a wake-up.
// The poll runs after the call that let it go.
TYPED_TEST_P(MessageQueueContract, AnArrivalFromAWorkerLetsARestingPollRunAfterIt) {
  using Queue = typename TypeParam::Queue;
  using Order = std::vector<std::string>;
  struct Arrival {
    const char* name;
    std::function<void(Queue&, Order&)> arrive;
  };
  const Arrival arrivals[] = {
      {"PostFromAWorker", [](Queue& q, Order& o) { q.Post([&o] { o.push_back("post"); }); }},
      {"SendFromAWorker", [](Queue& q, Order& o) { q.Send([&o] { o.push_back("send"); }); }},
      {"WakeFromAWorker", [](Queue& q, Order&) { q.WakePolls(); }},
  };
  for (const Arrival& arrival : arrivals) {
    SCOPED_TRACE(arrival.name);
    Queue queue;
    Order order;
    queue.PostPoll([&] { order.push_back("poll"); }, kNeverDueMs);
    std::thread worker([&] { arrival.arrive(queue, order); });
    EXPECT_TRUE(TypeParam::Serve(
        queue, [&] { return !order.empty() && order.back() == "poll"; }, 10000));
    worker.join();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "poll");
    queue.Shutdown();
  }
}

// Two waits resting side by side: letting them go once must not start them waking
// each other, and neither may a wait's own re-posting.
TYPED_TEST_P(MessageQueueContract, RePostedPollsRestAgain) {
  auto& queue = this->queue_;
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
  this->Serve([] { return false; }, 30);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  queue.WakePolls();
  this->Serve([] { return false; }, 30);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  queue.Shutdown();
}

REGISTER_TYPED_TEST_SUITE_P(MessageQueueContract, PostedCallsRunInOrderAfterTheCurrentOne,
                            ProcessMessagesDoesNotSpinOnACallThatPostsItself,
                            SendFromAWorkerRunsOnTheGuiThreadAndWaits,
                            SendFromTheGuiThreadRunsAtOnce,
                            AnExceptionGoesToTheHandlerAndLaterCallsStillRun,
                            ShutdownReleasesABlockedSenderAndDropsLaterCalls,
                            APollRestsUntilItIsDueOrSomethingElseHasRun,
                            APollIsDueWhenTheQueuesClockHasPassedItsTime,
                            AnArrivalFromAWorkerLetsARestingPollRunAfterIt, RePostedPollsRestAgain);

}  // namespace tolvane::test
