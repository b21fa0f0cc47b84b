#include "platform/gui_queue.h"

#include <algorithm>

namespace tolvane::platform {

GuiQueue::GuiQueue(QueueClock& clock) : gui_(std::this_thread::get_id()), clock_(clock) {
  // A clock moved by hand has no timer: its move lets the polls that are due now go.
  watcher_ = std::make_shared<const std::function<void()>>([this] { ClockMoved(); });
  clock_.Watch(watcher_);
}

GuiQueue::~GuiQueue() {
  watcher_.reset();
}

namespace {

bool IsDue(uint32_t due, uint32_t now) {
  return static_cast<int32_t>(now - due) >= 0;
}

}  // namespace

void GuiQueue::Post(Call call) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    posted_.push_back(Posted{std::move(call), false});
  }
  if (!DrainsAtEnd()) QueueDrain();
}

void GuiQueue::QueueDrain() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_ || drainQueued_ || posted_.empty()) return;
    drainQueued_ = true;
  }
  if (!PostDrain()) {
    std::lock_guard lock(mutex_);
    drainQueued_ = false;
  }
}

void GuiQueue::DrainArrived() {
  std::lock_guard lock(mutex_);
  drainQueued_ = false;
}

std::size_t GuiQueue::PostedCount() {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void GuiQueue::RunPosted(std::size_t count) {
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
    Invoke(next.call);
  }
}

void GuiQueue::PostPoll(Call call, uint32_t dueInMs) {
  if (!IsGuiThread()) {
    Post(std::move(call));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
  }
  resting_.push_back(Poll{std::move(call), clock_.Tick() + dueInMs});
  ArmTimer();
}

void GuiQueue::ClockMoved() {
  if (IsGuiThread()) {
    ReleasePolls(true);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    // Marked as a poll, so that it lets go only the polls that are due.
    posted_.push_back(Posted{[this] { ReleasePolls(true); }, true});
  }
  if (!DrainsAtEnd()) QueueDrain();
}

void GuiQueue::WakePolls() {
  if (!IsGuiThread()) {
    // Any call that runs lets the polls go.
    Post([] {});
    return;
  }
  ReleasePolls(false);
}

void GuiQueue::ReleasePolls(bool dueOnly) {
  const uint32_t now = clock_.Tick();
  std::deque<Poll> keep;
  {
    std::lock_guard lock(mutex_);
    for (Poll& poll : resting_) {
      if (dueOnly && !IsDue(poll.due, now)) {
        keep.push_back(std::move(poll));
      } else if (!shutdown_) {
        posted_.push_back(Posted{std::move(poll.call), true});
      }
    }
  }
  resting_ = std::move(keep);
  ArmTimer();
  if (!DrainsAtEnd()) QueueDrain();
}

void GuiQueue::ArmTimer() {
  if (resting_.empty()) {
    ArmPollTimer(std::nullopt);
    return;
  }
  const uint32_t now = clock_.Tick();
  std::optional<uint32_t> realMs;
  for (const Poll& poll : resting_) {
    const auto ms = IsDue(poll.due, now) ? 0 : clock_.RealMs(poll.due - now);
    if (ms && (!realMs || *ms < *realMs)) realMs = ms;
  }
  // A clock moved by hand needs no timer: its move wakes the polls.
  if (!realMs) {
    ArmPollTimer(std::nullopt);
    return;
  }
  ArmPollTimer(std::chrono::milliseconds(*realMs));
}

bool GuiQueue::ShutDownLocked() {
  if (shutdown_) return false;
  shutdown_ = true;
  posted_.clear();
  return true;
}

void GuiQueue::DropPolls() {
  resting_.clear();
  ArmPollTimer(std::nullopt);
}

bool GuiQueue::IsGuiThread() const {
  return std::this_thread::get_id() == gui_;
}

void GuiQueue::SetErrorHandler(ErrorHandler handler) {
  onError_ = std::move(handler);
}

void GuiQueue::Invoke(const Call& call) {
  try {
    call();
  } catch (const std::exception& error) {
    if (onError_) onError_(error);
  } catch (...) {
    // Nothing may unwind into the event loop.
  }
}

}  // namespace tolvane::platform
