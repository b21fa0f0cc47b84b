#include "platform/message_queue.h"

#include <chrono>
#include <initializer_list>

namespace tolvane::platform {

struct PlainMessageQueue::Sent {
  Call call;
  bool done = false;
  std::condition_variable finished;
};

PlainMessageQueue::PlainMessageQueue() : gui_(std::this_thread::get_id()) {}

PlainMessageQueue::~PlainMessageQueue() {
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

void PlainMessageQueue::PostPoll(Call call) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    polls_.push_back(std::move(call));
  }
  wake_.notify_all();
}

bool PlainMessageQueue::Send(Call call) {
  if (IsGuiThread()) {
    call();
    return true;
  }
  auto sent = std::make_shared<Sent>();
  sent->call = std::move(call);
  std::unique_lock lock(mutex_);
  if (shutdown_) return false;
  sent_.push_back(sent);
  wake_.notify_all();
  sent->finished.wait(lock, [&] { return sent->done || shutdown_; });
  return sent->done;
}

// Sent calls go first: a worker blocked on one holds up the line.
bool PlainMessageQueue::RunOne(std::unique_lock<std::mutex>& lock, bool mayRest) {
  if (sent_.empty() && posted_.empty() && !polls_.empty() && mayRest) {
    wake_.wait_for(lock, std::chrono::milliseconds(1),
                   [&] { return shutdown_ || !sent_.empty() || !posted_.empty(); });
  }
  if (!sent_.empty()) {
    auto sent = sent_.front();
    sent_.pop_front();
    lock.unlock();
    // The sender is released however the call ends.
    struct Release {
      std::unique_lock<std::mutex>& lock;
      Sent& sent;
      ~Release() {
        lock.lock();
        sent.done = true;
        sent.finished.notify_all();
      }
    } release{lock, *sent};
    Invoke(sent->call);
    return true;
  }
  for (std::deque<Call>* calls : {&posted_, &polls_}) {
    if (calls->empty()) continue;
    Call call = std::move(calls->front());
    calls->pop_front();
    lock.unlock();
    struct Relock {
      std::unique_lock<std::mutex>& lock;
      ~Relock() { lock.lock(); }
    } relock{lock};
    Invoke(call);
    return true;
  }
  return false;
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
  while (budget-- > 0 && RunOne(lock, false)) {
  }
  // Sends that arrived meanwhile are still served, as workers wait on them.
  while (!sent_.empty() && RunOne(lock, false)) {
  }
}

bool PlainMessageQueue::IsGuiThread() const {
  return std::this_thread::get_id() == gui_;
}

bool PlainMessageQueue::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  while (true) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (!RunOne(lock, true)) {
      wake_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(5)));
    }
  }
  lock.unlock();
  return done();
}

void PlainMessageQueue::Run() {
  std::unique_lock lock(mutex_);
  quit_ = false;
  while (!quit_ && !shutdown_) {
    if (!RunOne(lock, true)) {
      wake_.wait(lock, [&] {
        return quit_ || shutdown_ || !posted_.empty() || !polls_.empty() || !sent_.empty();
      });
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
  for (auto& sent : sent_) sent->finished.notify_all();
  sent_.clear();
  wake_.notify_all();
}

std::size_t PlainMessageQueue::PendingPosts() const {
  std::lock_guard lock(mutex_);
  return posted_.size() + polls_.size();
}

}  // namespace tolvane::platform
