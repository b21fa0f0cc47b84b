/*
 * Counts SIGINT in a lock-free atomic that the main loop reads. The first signal is only counted,
 * and a later one ends the process. WorkersIgnoreInterrupts blocks SIGINT on the calling thread
 * while it lives, so threads started meanwhile inherit the block.
 */
#include "app/cli/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace tolvane::cli {

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int /*signal*/) {
  // fetch_add returns the earlier count, so the first signal only counts and every later one exits
  // with status 130.
  if (interrupts.fetch_add(1) >= 1) {
    // Asked twice: leave now, below whatever the bar left on the line.
    const char newline = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &newline, 1);
    ::_exit(130);
  }
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

int InterruptCount() {
  return interrupts.load();
}

WorkersIgnoreInterrupts::WorkersIgnoreInterrupts() {
  const sigset_t set = InterruptSet();
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

WorkersIgnoreInterrupts::~WorkersIgnoreInterrupts() {
  if (!blocked_) return;
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tolvane::cli
