#include "platform/gui_queue.h"

#include <algorithm>

namespace tolvane::platform {

GuiQueue::GuiQueue() : gui_(std::this_thread::get_id()) {}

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
  resting_.push_back(
      Poll{std::move(call), std::chrono::steady_clock::now() + std::chrono::milliseconds(dueInMs)});
  ArmTimer();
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
  if (!DrainsAtEnd()) QueueDrain();
}

void GuiQueue::ArmTimer() {
  if (resting_.empty()) {
    ArmPollTimer(std::nullopt);
    return;
  }
  auto due = resting_.front().due;
  for (const Poll& poll : resting_) due = std::min(due, poll.due);
  ArmPollTimer(
      std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()));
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
