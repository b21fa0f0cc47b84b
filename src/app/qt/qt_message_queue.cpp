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

QtMessageQueue::QtMessageQueue(platform::QueueClock& clock)
    : GuiQueue(clock), restTimer_(new QTimer(this)) {
  restTimer_->setSingleShot(true);
  restTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(restTimer_, &QTimer::timeout, this, [this] { ReleasePolls(true); });
}

QtMessageQueue::~QtMessageQueue() {
  Shutdown();
}

bool QtMessageQueue::PostDrain() {
  QCoreApplication::postEvent(this, new CallEvent(), Qt::NormalEventPriority);
  return true;
}

void QtMessageQueue::ArmPollTimer(std::optional<std::chrono::milliseconds> left) {
  if (!left) {
    restTimer_->stop();
    return;
  }
  restTimer_->start(std::max<std::chrono::milliseconds>(*left, std::chrono::milliseconds(0)));
}

bool QtMessageQueue::Send(Call call) {
  if (IsGuiThread()) {
    Invoke(call);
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

void QtMessageQueue::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (!ShutDownLocked()) return;
    for (auto& sent : waiting_) sent->finished.notify_all();
  }
  if (IsGuiThread()) DropPolls();
  QCoreApplication::removePostedEvents(this, kCallEventType);
}

bool QtMessageQueue::event(QEvent* e) {
  if (e->type() != kCallEventType) return QObject::event(e);
  auto* callEvent = static_cast<CallEvent*>(e);
  ++active_;
  if (callEvent->sent) {
    if (HasRestingPolls()) ReleasePolls(false);
    const std::shared_ptr<Sent>& sent = callEvent->sent;
    bool run = false;
    {
      std::lock_guard lock(mutex_);
      run = !shutdown_;  // otherwise its sender has been released already
    }
    if (run) {
      Invoke(sent->call);
      {
        std::lock_guard lock(mutex_);
        sent->done = true;
      }
      // Woken outside the lock, so the sender does not wake only to wait for it.
      sent->finished.notify_all();
    }
  } else {
    DrainArrived();
  }
  // What is posted now runs; what these calls post waits for the next pass.
  RunPosted(PostedCount());
  --active_;
  QueueDrain();
  return true;
}

}  // namespace tolvane::qt
