// The wake-up event of the serial waits: set once, taken once, from any thread.

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using tolvane::platform::Event;

TEST(Event, StaysSetUntilTakenOnce) {
  Event event;
  EXPECT_FALSE(event.TryReset());
  event.Set();
  event.Set();  // two sets before a wait still wake it once
  EXPECT_TRUE(event.TryReset());
  EXPECT_FALSE(event.TryReset());
}

TEST(Event, WaitReturnsOnceAnotherThreadSetsIt) {
  Event event;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    event.Wait();
    woke = true;
  });
  event.Set();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(event.TryReset());  // the wait took it
}

}  // namespace
