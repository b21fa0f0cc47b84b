// Stop requests as the CLI sees them: counted, named and turned into the exit status
// that tells which one came; one ignored at start stays ignored; workers never take them.

#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <thread>

#include "platform/interrupt.h"

namespace {

using namespace tolvane::platform;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test runner started in the background may have left these ignored.
    for (const int s : kStopSignals) signal(s, SIG_DFL);
    InstallInterruptHandler();
    ClearInterrupts();
  }
  void TearDown() override { ClearInterrupts(); }
};

struct StopCase {
  const char* name;
  int signal;
  const char* shownAs;
  int exitCode;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StopRequestTest : public InterruptTest, public ::testing::WithParamInterface<StopCase> {};

// One request only: a second one ends the process, as it should.
TEST_P(StopRequestTest, IsCountedAndNamedWithItsExitStatus) {
  const StopCase& c = GetParam();
  EXPECT_EQ(InterruptCount(), 0);
  raise(c.signal);
  EXPECT_EQ(InterruptCount(), 1);
  EXPECT_EQ(InterruptSignal(), c.signal);
  EXPECT_STREQ(InterruptName(), c.shownAs);
  EXPECT_EQ(InterruptExitCode(), c.exitCode);
  ClearInterrupts();
  EXPECT_EQ(InterruptCount(), 0);
  EXPECT_EQ(InterruptSignal(), 0);
}

// `timeout` signals the child and then its group: the handler runs for each (raise
// returns after it), and the second, coming at once, is the same request.
TEST_P(StopRequestTest, SentTwiceAtOnceIsOneRequest) {
  const StopCase& c = GetParam();
  raise(c.signal);
  raise(c.signal);
  EXPECT_EQ(InterruptCount(), 1);
  EXPECT_EQ(InterruptExitCode(), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequestTest,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, "Ctrl-C", 130},
                                           StopCase{"Sigterm", SIGTERM, "SIGTERM", 143},
                                           StopCase{"Sighup", SIGHUP, "SIGHUP", 129}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(InterruptTest, ARequestIgnoredAtStartStaysIgnored) {
  signal(SIGHUP, SIG_IGN);  // as under nohup
  InstallInterruptHandler();
  raise(SIGHUP);
  EXPECT_EQ(InterruptCount(), 0);
  signal(SIGHUP, SIG_DFL);
}

bool StopSignalsBlocked() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (const int s : kStopSignals) {
    if (sigismember(&mask, s) != 1) return false;
  }
  return true;
}

TEST_F(InterruptTest, WorkersStartedMeanwhileNeverTakeThem) {
  bool workerBlocked = false;
  {
    WorkersIgnoreInterrupts quiet;
    std::thread worker([&] { workerBlocked = StopSignalsBlocked(); });
    worker.join();
  }
  EXPECT_TRUE(workerBlocked);
  // The main thread takes them again, so Ctrl-C still reaches the loop.
  EXPECT_FALSE(StopSignalsBlocked());
}

}  // namespace
