#pragma once

// Ctrl-C, SIGTERM and SIGHUP for a front end whose logic runs on one thread: the
// handler only counts, the main loop looks at the count between messages. Each of
// them stops a write as the Stop button does.

namespace tolvane::cli {

// Installs the handler for the three stop signals (one that was ignored when the
// program started, as under nohup, stays ignored) and ignores SIGPIPE, so that a
// reader that goes away costs only the output, never the write. The first stop
// signal is left to the main loop; a second one ends the program at once with
// status 128 + its number.
void InstallInterruptHandler();
// Stop signals so far.
int InterruptCount();
// The first stop signal's number, 0 before any.
int InterruptSignal();
// 128 + InterruptSignal(): 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
int InterruptExitCode();
// "Ctrl-C", "SIGTERM" or "SIGHUP" for the first stop signal.
const char* InterruptName();
// Forgets the signals counted so far.
void ClearInterrupts();

// While alive, threads started from this one do not take the stop signals, so they
// always land on the main thread and never cut a worker's wait short.
class WorkersIgnoreInterrupts {
 public:
  WorkersIgnoreInterrupts();
  ~WorkersIgnoreInterrupts();
  WorkersIgnoreInterrupts(const WorkersIgnoreInterrupts&) = delete;
  WorkersIgnoreInterrupts& operator=(const WorkersIgnoreInterrupts&) = delete;

 private:
  bool blocked_ = false;
};

}  // namespace tolvane::cli
