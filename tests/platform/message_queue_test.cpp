#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using tolvane::platform::PlainMessageQueue;

TEST(PlainMessageQueue, PostedCallsRunInOrderOnProcess) {
  PlainMessageQueue queue;
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) queue.Post([&seen, i] { seen.push_back(i); });
  EXPECT_TRUE(seen.empty());
  queue.ProcessMessages();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(PlainMessageQueue, ProcessRunsOnlyWhatWasPendingSoSelfPostingCannotSpin) {
  PlainMessageQueue queue;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    queue.Post(again);
  };
  queue.Post(again);
  queue.ProcessMessages();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(queue.PendingPosts(), 1u);
}

TEST(PlainMessageQueue, SendFromWorkerRunsOnGuiThreadAndWaits) {
  PlainMessageQueue queue;
  std::atomic<bool> ranOnGui{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(queue.Send([&] { ranOnGui = queue.IsGuiThread(); }));
    returned = true;
  });
  EXPECT_TRUE(queue.RunUntil([&] { return returned.load(); }, 5000));
  worker.join();
  EXPECT_TRUE(ranOnGui);
}

TEST(PlainMessageQueue, ShutdownReleasesABlockedSender) {
  PlainMessageQueue queue;
  std::atomic<int> result{-1};
  std::thread worker([&] { result = queue.Send([] {}) ? 1 : 0; });
  while (queue.PendingPosts() == 0 && result == -1) {
    std::this_thread::yield();
    queue.Shutdown();
  }
  worker.join();
  EXPECT_NE(result, -1);
}

TEST(PlainMessageQueue, PollsRunAfterPostsAndRestOffTheCpu) {
  PlainMessageQueue queue;
  std::vector<std::string> order;
  queue.PostPoll([&] { order.push_back("poll"); }, 1);
  queue.Post([&] { order.push_back("post"); });
  queue.ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"post", "poll"}));

  // A wait that keeps checking through polls rests a millisecond before each check:
  // twenty checks take at least that long, where a spin would take microseconds.
  int checks = 0;
  std::function<void()> check = [&] {
    ++checks;
    queue.PostPoll(check, 1);
  };
  queue.PostPoll(check, 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue.RunUntil([&] { return checks >= 20; }, 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

// Far beyond any test's run: a poll with this rest runs only when something lets it.
constexpr uint32_t kNeverDueMs = 3'600'000;

TEST(PlainMessageQueue, APollRestsUntilItIsDueOrSomethingElseHasRun) {
  PlainMessageQueue queue;
  std::vector<std::string> order;
  queue.PostPoll([&] { order.push_back("poll"); }, kNeverDueMs);
  EXPECT_FALSE(queue.RunUntil([&] { return !order.empty(); }, 30));
  queue.ProcessMessages();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(queue.PendingPosts(), 1u);

  queue.Post([&] { order.push_back("post"); });
  queue.ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"post", "poll"}));

  bool due = false;
  queue.PostPoll([&] { due = true; }, 1);
  EXPECT_TRUE(queue.RunUntil([&] { return due; }, 10000));
}

// What lets a resting poll run early: anything else that runs, or a wake-up.
struct ArrivalCase {
  const char* name;
  std::function<void(PlainMessageQueue&, std::vector<std::string>&)> arrive;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << c.name;
}

class PollArrivalTest : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(PollArrivalTest, LetsARestingPollRunAfterIt) {
  PlainMessageQueue queue;
  std::vector<std::string> order;
  queue.PostPoll([&] { order.push_back("poll"); }, kNeverDueMs);
  std::thread worker([&] { GetParam().arrive(queue, order); });
  EXPECT_TRUE(queue.RunUntil([&] { return !order.empty() && order.back() == "poll"; }, 10000));
  worker.join();
  EXPECT_EQ(order.back(), "poll");
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, PollArrivalTest,
    ::testing::Values(ArrivalCase{"PostFromAWorker",
                                  [](PlainMessageQueue& q, std::vector<std::string>& order) {
                                    q.Post([&order] { order.push_back("post"); });
                                  }},
                      ArrivalCase{"SendFromAWorker",
                                  [](PlainMessageQueue& q, std::vector<std::string>& order) {
                                    q.Send([&order] { order.push_back("send"); });
                                  }},
                      ArrivalCase{
                          "WakeFromAWorker",
                          [](PlainMessageQueue& q, std::vector<std::string>&) { q.WakePolls(); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Two waits resting side by side: letting them go once must not start them waking
// each other, and neither may a wait's own re-posting.
TEST(PlainMessageQueue, RePostedPollsRestAgain) {
  PlainMessageQueue queue;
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
  queue.RunUntil([] { return false; }, 30);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  queue.WakePolls();
  queue.RunUntil([] { return false; }, 30);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
}
