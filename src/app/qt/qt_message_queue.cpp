#include "app/qt/qt_message_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>

namespace tolvane::qt {

namespace {
const QEvent::Type kCallEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
}

struct QtMessageQueue::Sent {
  Call call;
  bool done = false;
  std::condition_variable finished;
};

// A worker's Send, or (without one) the drain of the posted calls.
class QtMessageQueue::CallEvent final : public QEvent {
 public:
  CallEvent() : QEvent(kCallEventType) {}
  explicit CallEvent(std::shared_ptr<Sent> s) : QEvent(kCallEventType), sent(std::move(s)) {}
  std::shared_ptr<Sent> sent;
};

QtMessageQueue::QtMessageQueue() : gui_(std::this_thread::get_id()), restTimer_(new QTimer(this)) {
  restTimer_->setSingleShot(true);
  restTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(restTimer_, &QTimer::timeout, this, [this] { ReleasePolls(true); });
}

QtMessageQueue::~QtMessageQueue() {
  Shutdown();
}

void QtMessageQueue::Post(Call call) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    posted_.push_back(Posted{std::move(call), false});
    // Posted from inside one of the queue's events: that event drains it at its end.
    if (IsGuiThread() && active_ > 0) return;
  }
  QueueDrain();
}

void QtMessageQueue::QueueDrain() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_ || drainQueued_ || posted_.empty()) return;
    drainQueued_ = true;
  }
  QCoreApplication::postEvent(this, new CallEvent(), Qt::NormalEventPriority);
}

std::size_t QtMessageQueue::PostedCount() {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void QtMessageQueue::RunPosted(std::size_t count) {
  while (count-- > 0) {
    Posted next;
    {
      std::lock_guard lock(mutex_);
      if (shutdown_ || posted_.empty()) return;
      next = std::move(posted_.front());
      posted_.pop_front();
    }
    // Something other than a poll is about to run: the resting polls look again after it.
    if (!next.poll && !resting_.empty()) ReleasePolls(false);
    Run(next.call);
  }
}

void QtMessageQueue::PostPoll(Call call, uint32_t dueInMs) {
  if (!IsGuiThread()) {
    Post(std::move(call));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
  }
  resting_.push_back(
      Poll{std::move(call), std::chrono::steady_clock::now() + std::chrono::milliseconds(dueInMs)});
  ArmTimer();
}

void QtMessageQueue::WakePolls() {
  if (!IsGuiThread()) {
    // Any call that runs lets the polls go.
    Post([] {});
    return;
  }
  ReleasePolls(false);
}

void QtMessageQueue::ReleasePolls(bool dueOnly) {
  const auto now = std::chrono::steady_clock::now();
  std::deque<Poll> keep;
  {
    std::lock_guard lock(mutex_);
    for (Poll& poll : resting_) {
      if (dueOnly && poll.due > now) {
        keep.push_back(std::move(poll));
      } else if (!shutdown_) {
        posted_.push_back(Posted{std::move(poll.call), true});
      }
    }
  }
  resting_ = std::move(keep);
  ArmTimer();
  if (active_ == 0) QueueDrain();
}

void QtMessageQueue::ArmTimer() {
  if (resting_.empty()) {
    restTimer_->stop();
    return;
  }
  auto due = resting_.front().due;
  for (const Poll& poll : resting_) due = std::min(due, poll.due);
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  restTimer_->start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(0)));
}

bool QtMessageQueue::Send(Call call) {
  if (IsGuiThread()) {
    Run(call);
    return true;
  }
  auto sent = std::make_shared<Sent>();
  sent->call = std::move(call);
  std::unique_lock lock(mutex_);
  if (shutdown_) return false;
  waiting_.push_back(sent);
  // Ahead of posted steps, as a worker is blocked until it has run.
  QCoreApplication::postEvent(this, new CallEvent(sent), Qt::HighEventPriority);
  sent->finished.wait(lock, [&] { return sent->done || shutdown_; });
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), sent), waiting_.end());
  return sent->done;
}

void QtMessageQueue::ProcessMessages() {
  // Calls posted by the event that waits here are drained by the loop below.
  QueueDrain();
  QCoreApplication::processEvents();
}

bool QtMessageQueue::IsGuiThread() const {
  return std::this_thread::get_id() == gui_;
}

void QtMessageQueue::SetErrorHandler(ErrorHandler handler) {
  onError_ = std::move(handler);
}

void QtMessageQueue::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    posted_.clear();
    for (auto& sent : waiting_) sent->finished.notify_all();
  }
  if (IsGuiThread()) {
    resting_.clear();
    restTimer_->stop();
  }
  QCoreApplication::removePostedEvents(this, kCallEventType);
}

bool QtMessageQueue::event(QEvent* e) {
  if (e->type() != kCallEventType) return QObject::event(e);
  auto* callEvent = static_cast<CallEvent*>(e);
  ++active_;
  if (callEvent->sent) {
    if (!resting_.empty()) ReleasePolls(false);
    const std::shared_ptr<Sent>& sent = callEvent->sent;
    bool run = false;
    {
      std::lock_guard lock(mutex_);
      run = !shutdown_;  // otherwise its sender has been released already
    }
    if (run) {
      Run(sent->call);
      {
        std::lock_guard lock(mutex_);
        sent->done = true;
      }
      // Woken outside the lock, so the sender does not wake only to wait for it.
      sent->finished.notify_all();
    }
  } else {
    std::lock_guard lock(mutex_);
    drainQueued_ = false;
  }
  // What is posted now runs; what these calls post waits for the next pass.
  RunPosted(PostedCount());
  --active_;
  QueueDrain();
  return true;
}

void QtMessageQueue::Run(const Call& call) {
  try {
    call();
  } catch (const std::exception& error) {
    if (onError_) onError_(error);
  } catch (...) {
    // Nothing may unwind into the event loop.
  }
}

}  // namespace tolvane::qt
