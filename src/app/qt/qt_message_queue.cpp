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
  explicit CallEvent(Call c) : QEvent(kCallEventType), call(std::move(c)) {}
  explicit CallEvent(std::shared_ptr<Sent> s) : QEvent(kCallEventType), sent(std::move(s)) {}
  Call call;
  std::shared_ptr<Sent> sent;
};

QtMessageQueue::QtMessageQueue() : gui_(std::this_thread::get_id()) {}

QtMessageQueue::~QtMessageQueue() {
  Shutdown();
}

void QtMessageQueue::Post(Call call) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
  }
  // Events for one receiver at one priority are delivered in posting order.
  QCoreApplication::postEvent(this, new CallEvent(std::move(call)), Qt::NormalEventPriority);
}

void QtMessageQueue::PostPoll(Call call) {
  if (!IsGuiThread()) {
    Post(std::move(call));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
  }
  // A short timer instead of an event: the loop sleeps until it fires or something
  // else arrives, so a wait does not keep a core busy.
  QTimer::singleShot(1, Qt::PreciseTimer, this, [this, call = std::move(call)] {
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return;
    }
    Run(call);
  });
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
  QCoreApplication::removePostedEvents(this, kCallEventType);
}

bool QtMessageQueue::event(QEvent* e) {
  if (e->type() != kCallEventType) return QObject::event(e);
  auto* callEvent = static_cast<CallEvent*>(e);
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
