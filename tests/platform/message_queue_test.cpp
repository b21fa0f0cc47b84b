/*
 * Runs the shared MessageQueueContract typed tests on PlainMessageQueue through PlainTraits, which
 * map the contract's serve, error and self-post hooks onto that queue. The tests after it cover
 * what the plain queue does on its own: a call that posts itself runs once per drain, polls run
 * after posts and rest between checks, and a poll not yet due stays queued.
 */
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "message_queue_contract.h"

namespace {

using tolvane::platform::PlainMessageQueue;
using tolvane::test::kNeverDueMs;

struct PlainTraits {
  using Queue = PlainMessageQueue;
  static bool Serve(Queue& q, const std::function<bool()>& done, int timeoutMs) {
    // The contract's timeout is an int in milliseconds; RunUntil takes it as uint32_t.
    return q.RunUntil(done, static_cast<uint32_t>(timeoutMs));
  }
  static void CatchErrors(Queue& q, std::function<void(const std::string&)> shown) {
    // The exception is rethrown only to read its what() text for the contract's callback.
    q.SetExceptionHandler([shown = std::move(shown)](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        shown(e.what());
      }
    });
  }
  // One run, as the next test shows: a call that posts itself runs once per drain.
  static constexpr int kMaxSelfPostRuns = 1;
};

}  // namespace

namespace tolvane::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Plain, MessageQueueContract, PlainTraits);
}  // namespace tolvane::test

namespace {

TEST(PlainMessageQueue, ACallThatPostsItselfLeavesOneCallQueued) {
  PlainMessageQueue queue;
  // The repost lands behind the call being run, so the drain does not run it again.
  std::function<void()> again = [&] { queue.Post(again); };
  queue.Post(again);
  queue.ProcessMessages();
  EXPECT_EQ(queue.PendingPosts(), 1u);
}

TEST(PlainMessageQueue, PollsRunAfterPostsAndRestOffTheCpu) {
  PlainMessageQueue queue;
  std::vector<std::string> order;
  // Posted before the plain call, yet it runs after it.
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
  // Each check reposts itself with a 1 ms rest, so twenty checks cannot finish in under 19 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

// ProcessMessages runs what is ready; a resting poll stays queued.
TEST(PlainMessageQueue, ProcessMessagesLeavesARestingPollQueued) {
  PlainMessageQueue queue;
  bool ran = false;
  // kNeverDueMs keeps the poll from coming due while the test runs.
  queue.PostPoll([&] { ran = true; }, kNeverDueMs);
  queue.ProcessMessages();
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue.PendingPosts(), 1u);
}

}  // namespace
