#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/interrupt.h"

namespace tolvane::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A second request this soon after the first is the same one sent twice: `timeout`
// signals the child and then its process group, a shell passes Ctrl-C on.
constexpr int64_t kSameRequestMs = 1000;

std::atomic<int> interrupts{0};
std::atomic<int> firstSignal{0};
std::atomic<int64_t> firstAtMs{0};  // 0 before the first request
std::atomic<bool> endOfInput{false};  // the first request was the input's end
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

// Monotonic milliseconds, never 0; clock_gettime may be called from a handler.
int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::max<int64_t>(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, 1);
}

extern "C" void OnInterrupt(int signal) {
  const int64_t now = NowMs();
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  int64_t notYet = 0;
  if (!firstAtMs.compare_exchange_strong(notYet, now) && now - notYet < kSameRequestMs) return;
  if (interrupts.fetch_add(1) >= 1) {
    // Asked twice: leave now, below whatever the bar left on the line.
    const char newline = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &newline, 1);
    ::_exit(128 + signal);
  }
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  // A mask inherited from the parent would hold them back for good.
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int InterruptCount() {
  return interrupts.load();
}

int InterruptSignal() {
  return firstSignal.load();
}

int InterruptExitCode() {
  const int signal = InterruptSignal();
  return 128 + (signal != 0 ? signal : SIGINT);
}

const char* InterruptName() {
  if (endOfInput.load()) return "end of input";
  switch (InterruptSignal()) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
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
  if (!firstSignal.compare_exchange_strong(none, SIGHUP)) return;
  endOfInput.store(true);
  // A signal within the second after is this same request; a later one quits at once.
  int64_t notYet = 0;
  firstAtMs.compare_exchange_strong(notYet, NowMs());
  interrupts.fetch_add(1);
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

}  // namespace tolvane::platform
