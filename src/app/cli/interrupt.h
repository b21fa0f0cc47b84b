#pragma once

// Ctrl-C for a front end whose logic runs on one thread: the handler only counts,
// the main loop looks at the count between messages.

namespace tolvane::cli {

// Installs the handler. The first press is left to the main loop; the second ends the
// program at once with status 130.
void InstallInterruptHandler();
// Presses so far.
int InterruptCount();

// While alive, threads started from this one do not take Ctrl-C, so it always lands
// on the main thread and never cuts a worker's wait short.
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
