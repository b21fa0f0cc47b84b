#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/message_queue.h"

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
class QtMessageQueue final : public QObject, public platform::MessageQueue {
 public:
  // Construct on the GUI thread, after the QApplication.
  QtMessageQueue();
  ~QtMessageQueue() override;
  QtMessageQueue(const QtMessageQueue&) = delete;
  QtMessageQueue& operator=(const QtMessageQueue&) = delete;

  void Post(Call call) override;
  void PostPoll(Call call, uint32_t dueInMs) override;
  void WakePolls() override;
  bool Send(Call call) override;
  void ProcessMessages() override;
  bool IsGuiThread() const override;

  // Called on the GUI thread with any exception that leaves a queued call; an
  // exception must not unwind through Qt's event loop. Without a handler the
  // exception is dropped.
  using ErrorHandler = std::function<void(const std::exception&)>;
  void SetErrorHandler(ErrorHandler handler);

  // Drops what is queued, releases blocked senders and refuses later calls.
  void Shutdown();

 protected:
  bool event(QEvent* e) override;

 private:
  struct Sent;
  class CallEvent;
  struct Poll {
    Call call;
    std::chrono::steady_clock::time_point due;
  };
  struct Posted {
    Call call;
    // A released poll: its running releases no other poll, or two waits would keep
    // waking each other.
    bool poll = false;
  };
  void Run(const Call& call);
  // GUI thread: queues the resting polls (all, or those due by now) behind what is
  // queued, and sets the timer for the rest.
  void ReleasePolls(bool dueOnly);
  void ArmTimer();
  // GUI thread: runs up to `count` posted calls, oldest first.
  void RunPosted(std::size_t count);
  std::size_t PostedCount();
  // Posts the event that drains the list, unless the list is empty or one is on its way.
  void QueueDrain();

  const std::thread::id gui_;
  ErrorHandler onError_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<Sent>> waiting_;
  std::deque<Posted> posted_;
  bool drainQueued_ = false;
  bool shutdown_ = false;
  std::deque<Poll> resting_;  // GUI thread only
  int active_ = 0;            // GUI thread only: the queue's events now running
  QTimer* restTimer_;
};

}  // namespace tolvane::qt
