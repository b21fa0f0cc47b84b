#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/message_queue.h"
#include "platform/queue_clock.h"

namespace tolvane::platform {

// What a GUI thread's queue on a toolkit's event loop keeps for itself, whatever
// wakes that loop: the posted calls in posting order, the resting polls with their
// due times, and the shutdown. A front end's queue brings the wake-up (a drain
// event), the timer for the earliest resting poll and its worker's Send.
class GuiQueue : public MessageQueue {
 public:
  void Post(Call call) override;
  void PostPoll(Call call, uint32_t dueInMs) override;
  void WakePolls() override;
  bool IsGuiThread() const override;

  // Called on the GUI thread with any exception that leaves a queued or sent call;
  // nothing may unwind through the toolkit's event loop. Without a handler the
  // exception is dropped.
  using ErrorHandler = std::function<void(const std::exception&)>;
  void SetErrorHandler(ErrorHandler handler);

 protected:
  // Construct on the GUI thread. The polls fall due on `clock`, which outlives the queue.
  explicit GuiQueue(QueueClock& clock = SystemQueueClock());
  ~GuiQueue() override;

  // Any thread: asks the event loop for the event that drains the list; false when
  // it could not be asked (the next post or drain tries again).
  virtual bool PostDrain() = 0;
  // GUI thread: fires ReleasePolls(true) once `left` has passed; none stops it.
  virtual void ArmPollTimer(std::optional<std::chrono::milliseconds> left) = 0;
  // True where a call posted now is run by a drain already under way, so that no
  // other drain is asked for.
  virtual bool DrainsAtEnd() const { return false; }

  void Invoke(const Call& call);
  // Posts the drain event, unless the list is empty or one is on its way.
  void QueueDrain();
  // GUI thread: the drain event has arrived; a later post asks for another.
  void DrainArrived();
  std::size_t PostedCount();
  // GUI thread: runs up to `count` posted calls, oldest first.
  void RunPosted(std::size_t count);
  // GUI thread: queues the resting polls (all, or those due by now) behind what is
  // queued, and sets the timer for the rest.
  void ReleasePolls(bool dueOnly);
  bool HasRestingPolls() const { return !resting_.empty(); }
  // With `mutex_` held: refuses later calls and drops the posted ones; false when
  // the queue was shut down already.
  bool ShutDownLocked();
  // GUI thread: drops the resting polls and stops their timer.
  void DropPolls();

  std::mutex mutex_;
  bool shutdown_ = false;  // under mutex_

 private:
  struct Poll {
    Call call;
    uint32_t due;  // on clock_
  };
  struct Posted {
    Call call;
    // A released poll: its running releases no other poll, or two waits would keep
    // waking each other.
    bool poll = false;
  };
  void ArmTimer();
  // Any thread: the clock was moved by hand.
  void ClockMoved();

  const std::thread::id gui_;
  QueueClock& clock_;
  QueueClock::Watcher watcher_;
  ErrorHandler onError_;
  std::deque<Posted> posted_;  // under mutex_
  bool drainQueued_ = false;   // under mutex_
  std::deque<Poll> resting_;   // GUI thread only
};

}  // namespace tolvane::platform
