// Ctrl-C on a Windows console: the control handler counts it as a stop request with
// the exit status of Ctrl-C, as the Linux signal handler does.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/interrupt.h"

namespace {

using namespace tolvane::platform;

TEST(ConsoleControl, CtrlCIsCountedAsAStopWithExitStatus130) {
  // A console of the test's own, so that Ctrl-C reaches no other program (and the
  // test has one even when started without).
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  InstallInterruptHandler();
  ClearInterrupts();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // Windows calls the handler on a thread of its own.
  for (int i = 0; i < 10000 && InterruptCount() == 0; ++i) Sleep(1);
  EXPECT_EQ(InterruptCount(), 1);
  EXPECT_STREQ(InterruptName(), "Ctrl-C");
  EXPECT_EQ(InterruptExitCode(), 130);
  ClearInterrupts();
  EXPECT_EQ(InterruptCount(), 0);
  FreeConsole();
}

}  // namespace
