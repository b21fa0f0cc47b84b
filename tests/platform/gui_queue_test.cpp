// The core that the toolkit queues share, on a stand-in event loop that only
// counts the drains it is asked for: workers posting while the GUI thread drains,
// and a drain the loop refused.

#include "platform/gui_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using tolvane::platform::GuiQueue;

class StandInQueue final : public GuiQueue {
 public:
  bool Send(Call) override { return false; }
  // Handles the drain event if one was asked for, as an event loop would.
  void ProcessMessages() override {
    if (!asked_.exchange(false)) return;
    DrainArrived();
    RunPosted(PostedCount());
    QueueDrain();
  }
  std::atomic<bool> refuse{false};

 private:
  bool PostDrain() override {
    if (refuse) return false;
    // Two drains on their way at once would mean the bookkeeping is lost.
    EXPECT_FALSE(asked_.exchange(true));
    return true;
  }
  void ArmPollTimer(std::optional<std::chrono::milliseconds>) override {}
  std::atomic<bool> asked_{false};
};

TEST(GuiQueue, CallsPostedByWorkersWhileTheGuiThreadDrainsAllRunInEachWorkersOrder) {
  constexpr int kWorkers = 2;
  constexpr int kEach = 2000;
  StandInQueue queue;
  std::vector<std::vector<int>> seen(kWorkers);  // GUI thread only
  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) queue.Post([&seen, w, i] { seen[w].push_back(i); });
      --running;
    });
  }
  for (;;) {
    // Read before draining: once they are done, this drain must find all of it.
    const bool done = running == 0;
    queue.ProcessMessages();
    if (done) break;
    std::this_thread::yield();
  }
  for (auto& worker : workers) worker.join();
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(kEach)) << "worker " << w;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
  }
}

TEST(GuiQueue, ADrainTheLoopRefusedIsAskedForAgainByTheNextPost) {
  StandInQueue queue;
  std::vector<int> seen;
  queue.refuse = true;
  queue.Post([&] { seen.push_back(1); });
  queue.ProcessMessages();
  EXPECT_TRUE(seen.empty());
  queue.refuse = false;
  queue.Post([&] { seen.push_back(2); });
  queue.ProcessMessages();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

}  // namespace
