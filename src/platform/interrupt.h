#pragma once

// Ctrl-C and the OS's requests to end the program (SIGTERM and SIGHUP on Linux) for
// a front end whose logic runs on one thread: the handler only counts, the main loop
// looks at the count between messages. Each of them stops a write as the Stop
// button does.

namespace tolvane::platform {

// Installs the handler for the stop requests (one that was ignored when the program
// started, as under nohup, stays ignored) and ignores a broken pipe, so that a
// reader that goes away costs only the output, never the write. The first request
// is left to the main loop; a second one within a second of it is the same request
// (sent twice, as `timeout` does), and one after that ends the program at once with
// InterruptExitCode().
void InstallInterruptHandler();
// Stop requests so far.
int InterruptCount();
// The first stop request's signal number, 0 before any.
int InterruptSignal();
// The exit status that tells which request ended the program: 128 + the signal's
// number, so 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
int InterruptExitCode();
// "Ctrl-C", "SIGTERM" or "SIGHUP" for the first stop request.
const char* InterruptName();
// Forgets the requests counted so far.
void ClearInterrupts();
// The person at the program has ended its input (Ctrl-D at a prompt, or the terminal
// gone while SIGHUP is ignored, as under nohup): a stop request like SIGHUP's (exit
// status 129), named "end of input". Counts only when no request came before.
void StopAtEndOfInput();

// While alive, threads started from this one do not take the stop requests, so they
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

}  // namespace tolvane::platform
