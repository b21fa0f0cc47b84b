#include "platform/message_queue.h"

#include <algorithm>
#include <chrono>

namespace tolvane::platform {

// A sender waits on its own lock, not the queue's: the GUI thread releases it
// without the two threads taking turns on one mutex.
struct PlainMessageQueue::Sent {
  Call call;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool dropped = false;

  void Finish(bool ran) {
    {
      std::lock_guard lock(mutex);
      if (ran) {
        done = true;
      } else {
        dropped = true;
      }
    }
    finished.notify_one();
  }
};

PlainMessageQueue::PlainMessageQueue(QueueClock& clock)
    : gui_(std::this_thread::get_id()), clock_(clock) {
  // A clock moved by hand wakes a resting queue to look at its due polls.
  watcher_ = std::make_shared<const std::function<void()>>([this] {
    {
      std::lock_guard lock(mutex_);
      clockMoved_ = true;
    }
    wake_.notify_all();
  });
  clock_.Watch(watcher_);
}

PlainMessageQueue::~PlainMessageQueue() {
  watcher_.reset();
  Shutdown();
}

void PlainMessageQueue::Post(Call call) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    posted_.push_back(std::move(call));
  }
  wake_.notify_all();
}

void PlainMessageQueue::PostPoll(Call call, uint32_t dueInMs) {
  const uint32_t due = clock_.Tick() + dueInMs;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    polls_.push_back(Poll{std::move(call), due});
  }
  wake_.notify_all();
}

void PlainMessageQueue::WakePolls() {
  {
    std::lock_guard lock(mutex_);
    ReleasePolls();
  }
  wake_.notify_all();
}

void PlainMessageQueue::ReleasePolls() {
  for (Poll& poll : polls_) poll.released = true;
}

bool PlainMessageQueue::Send(Call call) {
  if (IsGuiThread()) {
    call();
    return true;
  }
  auto sent = std::make_shared<Sent>();
  sent->call = std::move(call);
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return false;
    sent_.push_back(sent);
  }
  // Woken outside the lock, so the GUI thread does not wake only to wait for it.
  wake_.notify_all();
  std::unique_lock lock(sent->mutex);
  sent->finished.wait(lock, [&] { return sent->done || sent->dropped; });
  return sent->done;
}

// Sent calls go first: a worker blocked on one holds up the line. Then posted calls,
// then the polls that are ready, oldest first.
bool PlainMessageQueue::RunOne(std::unique_lock<std::mutex>& lock) {
  struct Relock {
    std::unique_lock<std::mutex>& lock;
    ~Relock() { lock.lock(); }
  };
  if (!sent_.empty()) {
    ReleasePolls();
    auto sent = sent_.front();
    sent_.pop_front();
    lock.unlock();
    // The sender is released however the call ends.
    struct Release {
      std::unique_lock<std::mutex>& lock;
      Sent& sent;
      ~Release() {
        sent.Finish(true);
        lock.lock();
      }
    } release{lock, *sent};
    Invoke(sent->call);
    return true;
  }
  if (!posted_.empty()) {
    ReleasePolls();
    Call call = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    Relock relock{lock};
    Invoke(call);
    return true;
  }
  if (polls_.empty()) return false;
  const uint32_t now = clock_.Tick();
  for (auto poll = polls_.begin(); poll != polls_.end(); ++poll) {
    if (!poll->released && !Due(*poll, now)) continue;
    Call call = std::move(poll->call);
    polls_.erase(poll);
    lock.unlock();
    Relock relock{lock};
    Invoke(call);
    return true;
  }
  return false;
}

bool PlainMessageQueue::Arrived() const {
  if (!sent_.empty() || !posted_.empty()) return true;
  for (const Poll& poll : polls_) {
    if (poll.released) return true;
  }
  return false;
}

void PlainMessageQueue::Rest(std::unique_lock<std::mutex>& lock,
                             std::chrono::steady_clock::time_point until, bool quitEnds) {
  // Called just after RunOne found no poll due, under the same lock: a move of the
  // clock since then is one it has not seen.
  clockMoved_ = false;
  if (!polls_.empty()) {
    const uint32_t now = clock_.Tick();
    const auto real = std::chrono::steady_clock::now();
    for (const Poll& poll : polls_) {
      if (Due(poll, now)) return;
      if (const auto ms = clock_.RealMs(poll.due - now)) {
        until = std::min(until, real + std::chrono::milliseconds(*ms));
      }
    }
  }
  const auto ready = [&] { return Arrived() || clockMoved_ || (quitEnds && (quit_ || shutdown_)); };
  if (until == std::chrono::steady_clock::time_point::max()) {
    wake_.wait(lock, ready);
  } else {
    wake_.wait_until(lock, until, ready);
  }
}

void PlainMessageQueue::Invoke(const Call& call) {
  if (!onException_) {
    call();
    return;
  }
  try {
    call();
  } catch (...) {
    onException_(std::current_exception());
  }
}

void PlainMessageQueue::SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  onException_ = std::move(handler);
}

void PlainMessageQueue::ProcessMessages() {
  std::unique_lock lock(mutex_);
  // Only what is pending now: a step that posts itself again must not spin here.
  std::size_t budget = posted_.size() + polls_.size() + sent_.size();
  while (budget-- > 0 && RunOne(lock)) {
  }
  // Sends that arrived meanwhile are still served, as workers wait on them.
  while (!sent_.empty() && RunOne(lock)) {
  }
}

bool PlainMessageQueue::IsGuiThread() const {
  return std::this_thread::get_id() == gui_;
}

bool PlainMessageQueue::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs,
                                 uint32_t lookEveryMs) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  while (true) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (steady_clock::now() >= deadline) break;
    if (!RunOne(lock)) {
      Rest(lock, std::min(deadline, steady_clock::now() + std::chrono::milliseconds(lookEveryMs)),
           false);
    }
  }
  lock.unlock();
  return done();
}

void PlainMessageQueue::Run() {
  std::unique_lock lock(mutex_);
  quit_ = false;
  while (!quit_ && !shutdown_) {
    if (!RunOne(lock)) {
      Rest(lock, std::chrono::steady_clock::time_point::max(), true);
    }
  }
}

void PlainMessageQueue::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

void PlainMessageQueue::Shutdown() {
  std::lock_guard lock(mutex_);
  shutdown_ = true;
  posted_.clear();
  polls_.clear();
  for (auto& sent : sent_) sent->Finish(false);
  sent_.clear();
  wake_.notify_all();
}

std::size_t PlainMessageQueue::PendingPosts() const {
  std::lock_guard lock(mutex_);
  return posted_.size() + polls_.size();
}

}  // namespace tolvane::platform
