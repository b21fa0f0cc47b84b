// The GUI thread's queue on a hidden window: order, sends from a worker, resting
// polls, and an ending that leaves no worker blocked.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/message_queue_win32.h"

using tolvane::platform::Win32MessageQueue;

namespace {

TEST(Win32MessageQueue, PostedCallsRunInOrderAfterTheCurrentOne) {
  Win32MessageQueue queue;
  std::vector<int> ran;
  queue.Post([&] {
    ran.push_back(1);
    queue.Post([&] { ran.push_back(3); });
  });
  queue.Post([&] { ran.push_back(2); });
  EXPECT_TRUE(queue.RunUntil([&] { return ran.size() == 3; }, 5000));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ran);
}

TEST(Win32MessageQueue, SendFromAWorkerRunsOnTheGuiThreadAndWaitsForIt) {
  Win32MessageQueue queue;
  std::atomic<bool> onGui{false};
  std::atomic<bool> returned{false};
  bool delivered = false;
  std::thread worker([&] {
    delivered = queue.Send([&] { onGui = queue.IsGuiThread(); });
    returned = true;
  });
  EXPECT_TRUE(queue.RunUntil([&] { return returned.load(); }, 5000));
  worker.join();
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(onGui);
}

TEST(Win32MessageQueue, ARestingPollRunsWhenSomethingElseHasRun) {
  Win32MessageQueue queue;
  bool polled = false;
  // Due only in a minute: the post below must let it go.
  queue.PostPoll([&] { polled = true; }, 60000);
  queue.Post([] {});
  EXPECT_TRUE(queue.RunUntil([&] { return polled; }, 5000));
}

TEST(Win32MessageQueue, ProcessMessagesDoesNotSpinOnACallThatPostsItselfAgain) {
  Win32MessageQueue queue;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    queue.Post(again);
  };
  queue.Post(again);
  queue.ProcessMessages();
  EXPECT_LE(runs, 2);
  queue.Shutdown();
}

TEST(Win32MessageQueue, SendAfterShutdownIsRefusedAndAnExceptionGoesToTheHandler) {
  Win32MessageQueue queue;
  std::string shown;
  queue.SetErrorHandler([&](const std::exception& error) { shown = error.what(); });
  queue.Post([] { throw std::runtime_error("Can not open the COM port"); });
  EXPECT_TRUE(queue.RunUntil([&] { return !shown.empty(); }, 5000));
  EXPECT_EQ("Can not open the COM port", shown);

  queue.Shutdown();
  bool delivered = true;
  std::thread worker([&] { delivered = queue.Send([] {}); });
  worker.join();
  EXPECT_FALSE(delivered);
}

}  // namespace
