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

class QtMessageQueue::CallEvent final : public QEvent {
 public:
  CallEvent(Call c, bool isPoll) : QEvent(kCallEventType), call(std::move(c)), poll(isPoll) {}
  explicit CallEvent(std::shared_ptr<Sent> s) : QEvent(kCallEventType), sent(std::move(s)) {}
  Call call;
  std::shared_ptr<Sent> sent;
  // A released poll: its running releases no other poll, or two waits would keep
  // waking each other.
  bool poll = false;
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
  }
  // Events for one receiver at one priority are delivered in posting order.
  QCoreApplication::postEvent(this, new CallEvent(std::move(call), false), Qt::NormalEventPriority);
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
  for (Poll& poll : resting_) {
    if (dueOnly && poll.due > now) {
      keep.push_back(std::move(poll));
    } else {
      QCoreApplication::postEvent(this, new CallEvent(std::move(poll.call), true),
                                  Qt::NormalEventPriority);
    }
  }
  resting_ = std::move(keep);
  ArmTimer();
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
  // Something other than a poll is about to run: the resting polls look again after it.
  if (!callEvent->poll && !resting_.empty()) ReleasePolls(false);
  if (callEvent->sent) {
    const std::shared_ptr<Sent>& sent = callEvent->sent;
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return true;  // its sender has been released already
    }
    Run(sent->call);
    std::lock_guard lock(mutex_);
    sent->done = true;
    sent->finished.notify_all();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return true;
  }
  Run(callEvent->call);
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
