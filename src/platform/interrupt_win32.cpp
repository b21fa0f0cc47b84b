#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/interrupt.h"

namespace tolvane::platform {

namespace {

// The exit status of each request follows the Linux one: 128 + the signal it stands for.
constexpr int kCtrlC = 2;    // SIGINT
constexpr int kClosed = 1;   // SIGHUP: the console window went away
constexpr int kEnding = 15;  // SIGTERM: log-off or shut-down

// A second request this soon after the first is the same one sent twice.
constexpr uint64_t kSameRequestMs = 1000;

std::atomic<int> interrupts{0};
std::atomic<int> firstSignal{0};
std::atomic<uint64_t> firstAtMs{0};  // 0 before the first request
std::atomic<bool> endOfInput{false};  // the first request was the input's end

int SignalOf(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return kCtrlC;
    case CTRL_CLOSE_EVENT:
      return kClosed;
    default:
      return kEnding;
  }
}

// Windows runs this on a thread of its own, so the main loop simply sees the count.
BOOL WINAPI OnConsoleControl(DWORD type) {
  const int signal = SignalOf(type);
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  const uint64_t now = GetTickCount64() | 1;
  uint64_t notYet = 0;
  // Only Ctrl-C: for a close Windows ends the process once any handler returns.
  if (!firstAtMs.compare_exchange_strong(notYet, now) && signal == kCtrlC &&
      now - notYet < kSameRequestMs) {
    return TRUE;
  }
  if (interrupts.fetch_add(1) >= 1) {
    // Asked twice: leave now, below whatever the bar left on the line.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
    std::_Exit(128 + signal);
  }
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process as soon as this returns: give the main loop the
    // time to stop the write and put the line back, as after Ctrl-C. Ending the
    // process ends this wait too.
    Sleep(4000);
  }
  return TRUE;
}

}  // namespace

void InstallInterruptHandler() {
  // A program started with Ctrl-C disabled (start /b, some services) keeps it so.
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int InterruptCount() {
  return interrupts.load();
}

int InterruptSignal() {
  return firstSignal.load();
}

int InterruptExitCode() {
  const int signal = InterruptSignal();
  return 128 + (signal != 0 ? signal : kCtrlC);
}

const char* InterruptName() {
  if (endOfInput.load()) return "end of input";
  switch (InterruptSignal()) {
    case kClosed:
      return "closing the console";
    case kEnding:
      return "log-off or shut-down";
    default:
      return "Ctrl-C";
  }
}

void ClearInterrupts() {
  interrupts.store(0);
  firstSignal.store(0);
  firstAtMs.store(0);
  endOfInput.store(false);
}

void StopAtEndOfInput() {
  int none = 0;
  if (!firstSignal.compare_exchange_strong(none, kClosed)) return;
  endOfInput.store(true);
  uint64_t notYet = 0;
  firstAtMs.compare_exchange_strong(notYet, GetTickCount64() | 1);
  interrupts.fetch_add(1);
}

// Console control requests arrive on a thread of Windows' own, never on a worker.
WorkersIgnoreInterrupts::WorkersIgnoreInterrupts() = default;
WorkersIgnoreInterrupts::~WorkersIgnoreInterrupts() = default;

}  // namespace tolvane::platform
