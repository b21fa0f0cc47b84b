#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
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
  queue.PostPoll([&] { order.push_back("poll"); });
  queue.Post([&] { order.push_back("post"); });
  queue.ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"post", "poll"}));

  // A wait that keeps checking through polls rests a millisecond before each check:
  // twenty checks take at least that long, where a spin would take microseconds.
  int checks = 0;
  std::function<void()> check = [&] {
    ++checks;
    queue.PostPoll(check);
  };
  queue.PostPoll(check);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue.RunUntil([&] { return checks >= 20; }, 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}
