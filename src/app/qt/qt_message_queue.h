#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>

#include "platform/gui_queue.h"

class QTimer;

namespace tolvane::qt {

// The GUI thread's queue on top of Qt's event loop. Posted calls wait in one list
// in posting order; a single event drains what is listed when it arrives, and
// calls posted while one of the queue's events runs are drained at its end, so a
// chain of steps costs one pass of the event loop, not one per step. A worker's
// Send posts an event and waits on its own condition variable, so it is served by
// any running event loop (the main loop, ProcessMessages, a modal box) and can be
// released at shutdown; the calls it posted run right after it. Resting polls
// wait on one single-shot timer, set for the earliest of them.
class QtMessageQueue final : public QObject, public platform::GuiQueue {
 public:
  // Construct on the GUI thread, after the QApplication.
  explicit QtMessageQueue(platform::QueueClock& clock = platform::SystemQueueClock());
  ~QtMessageQueue() override;
  QtMessageQueue(const QtMessageQueue&) = delete;
  QtMessageQueue& operator=(const QtMessageQueue&) = delete;

  bool Send(Call call) override;
  void ProcessMessages() override;

  // Drops what is queued, releases blocked senders and refuses later calls.
  void Shutdown();

 protected:
  bool event(QEvent* e) override;

 private:
  struct Sent;
  class CallEvent;
  bool PostDrain() override;
  void ArmPollTimer(std::optional<std::chrono::milliseconds> left) override;
  // Calls posted inside one of the queue's events are drained at its end.
  bool DrainsAtEnd() const override { return IsGuiThread() && active_ > 0; }

  std::deque<std::shared_ptr<Sent>> waiting_;  // under mutex_
  int active_ = 0;                             // GUI thread only: the queue's events now running
  QTimer* restTimer_;
};

}  // namespace tolvane::qt
