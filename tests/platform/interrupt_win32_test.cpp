// Ctrl-C on a Windows console: the control handler counts it as a stop request with
// the exit status of Ctrl-C, as the Linux signal handler does.
//
// The Ctrl-C is made in a child process with a console of its own, so that it
// reaches no other program, and the child reports what its handler saw on a pipe.
// The test judges that report, not the child's exit: under Wine a Ctrl-C can also
// come through a second time while the child is already leaving.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/interrupt.h"

namespace {

using namespace tolvane::platform;

constexpr char kChildVariable[] = "TOLVANE_CTRL_C_CHILD";

void Report(const std::string& line) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
            &written, nullptr);
}

// Runs before the test framework when this program was started as the child.
struct CtrlCChild {
  CtrlCChild() {
    char flag[2] = {};
    if (GetEnvironmentVariableA(kChildVariable, flag, sizeof flag) == 0) return;
    InstallInterruptHandler();
    ClearInterrupts();
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      Report("no event " + std::to_string(GetLastError()) + "\n");
      ExitProcess(1);
    }
    // Windows calls the handler on a thread of its own.
    for (int i = 0; i < 10000 && InterruptCount() == 0; ++i) Sleep(1);
    std::string seen = std::to_string(InterruptCount()) + " " + InterruptName() + " " +
                       std::to_string(InterruptExitCode());
    ClearInterrupts();
    seen += " " + std::to_string(InterruptCount()) + "\n";
    Report(seen);
    ExitProcess(0);
  }
} ctrlCChild;

TEST(ConsoleControl, CtrlCIsCountedAsAStopWithExitStatus130) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string commandLine = std::string("\"") + self + "\"";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = writeEnd;
  start.hStdError = writeEnd;
  start.hStdInput = nullptr;
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableA(kChildVariable, "1");
  const BOOL started = CreateProcessA(self, commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_CONSOLE, nullptr, nullptr, &start, &child);
  SetEnvironmentVariableA(kChildVariable, nullptr);
  CloseHandle(writeEnd);
  ASSERT_TRUE(started) << GetLastError();

  std::string seen;
  char buffer[256];
  DWORD got = 0;
  // Up to the report's line end: whatever else inherited the pipe may keep it open.
  while (seen.find('\n') == std::string::npos &&
         ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    seen.append(buffer, got);
  }
  CloseHandle(readEnd);
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  // Count once, its name, its exit status; none left after the clear.
  EXPECT_EQ(seen, "1 Ctrl-C 130 0\n");
}

}  // namespace
