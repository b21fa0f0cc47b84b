#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/queue_clock.h"

namespace tolvane::platform {

// The GUI thread's message queue. All program logic runs on that thread; the
// serial workers reach it only through Send, the sequence paces itself with Post.
class MessageQueue {
 public:
  using Call = std::function<void()>;
  virtual ~MessageQueue() = default;

  // Any thread. Queues `call` to run on the GUI thread after everything already queued.
  virtual void Post(Call call) = 0;
  // GUI thread. Like Post, for a call that only re-checks a wait (its time limit, its
  // next re-send): it rests until `dueInMs` have passed on the queue's clock (the
  // clock that paces the waits), or until any other call (a
  // posted or sent one: a received byte, a click) has run, and then runs once what
  // is queued has run. A call that is posted or sent while a poll rests is such an
  // arrival; one the poll itself posts later is not. So a wait costs no CPU between
  // the moments its check can change anything.
  virtual void PostPoll(Call call, uint32_t dueInMs) = 0;
  // Lets every resting poll run as if something had arrived: for a change that only
  // the next check acts on (Stop). Any thread.
  virtual void WakePolls() = 0;
  // Runs `call` on the GUI thread and returns once it has run. From the GUI thread
  // itself the call runs at once. Returns false when the queue has shut down and the
  // call was dropped, so a worker never blocks on a GUI thread that is gone.
  virtual bool Send(Call call) = 0;
  // GUI thread: runs the messages pending now (posted and sent), then returns.
  virtual void ProcessMessages() = 0;
  // True on the GUI thread.
  virtual bool IsGuiThread() const = 0;
};

// A queue for programs without a toolkit (the CLI, tests): the thread that
// constructs it is the GUI thread. Its polls fall due on `clock`, which outlives it.
class PlainMessageQueue final : public MessageQueue {
 public:
  explicit PlainMessageQueue(QueueClock& clock = SystemQueueClock());
  ~PlainMessageQueue() override;
  PlainMessageQueue(const PlainMessageQueue&) = delete;
  PlainMessageQueue& operator=(const PlainMessageQueue&) = delete;

  void Post(Call call) override;
  void PostPoll(Call call, uint32_t dueInMs) override;
  void WakePolls() override;
  bool Send(Call call) override;
  void ProcessMessages() override;
  bool IsGuiThread() const override;

  // Runs messages, sleeping while none is ready, until `done` is true or `timeoutMs`
  // of real time has passed (a bound for a test that fails, not a clock of the run). `done` is
  // looked at after each message and, while the queue sleeps, every `lookEveryMs` (for a condition
  // that changes outside the queue). Returns `done()`.
  bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs, uint32_t lookEveryMs = 5);
  // Runs messages until Quit is called (from any thread or from a message).
  void Run();
  void Quit();
  // Drops everything queued and releases blocked senders; later calls are dropped.
  void Shutdown();
  // Where an exception that leaves a call goes (a front end shows it and goes on).
  // Without a handler it propagates out of the running loop.
  void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);

  // Posted messages (polls included) waiting now (for tests that bound the steps in flight).
  std::size_t PendingPosts() const;

 private:
  struct Sent;
  struct Poll {
    Call call;
    uint32_t due;  // on clock_
    bool released = false;
  };
  bool Due(const Poll& poll, uint32_t now) const {
    return static_cast<int32_t>(now - poll.due) >= 0;
  }
  bool RunOne(std::unique_lock<std::mutex>& lock);
  // Sleeps until something arrives, a poll is released or due, the clock is moved,
  // `until`, or (with `quitEnds`) Quit or Shutdown.
  void Rest(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until,
            bool quitEnds);
  bool Arrived() const;
  void ReleasePolls();
  void Invoke(const Call& call);

  const std::thread::id gui_;
  QueueClock& clock_;
  QueueClock::Watcher watcher_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> posted_;
  std::deque<Poll> polls_;
  std::deque<std::shared_ptr<Sent>> sent_;
  bool quit_ = false;
  bool shutdown_ = false;
  bool clockMoved_ = false;
  std::function<void(std::exception_ptr)> onException_;
};

}  // namespace tolvane::platform
