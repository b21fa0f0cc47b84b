#include "platform/message_queue_win32.h"

#include <windows.h>

#include <algorithm>

namespace tolvane::platform {

namespace {

// Private messages of the hidden window.
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT kSendMessage = WM_APP + 2;
constexpr UINT_PTR kPollTimer = 1;
// ProcessMessages handles at most this many messages of the OS's own, so that a
// flood of input cannot keep a waiting handler inside it.
constexpr int kPumpBudget = 256;
constexpr const wchar_t* kClassName = L"TolvaneMessageQueue";

LRESULT CALLBACK QueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* queue = reinterpret_cast<Win32MessageQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  intptr_t result = 0;
  if (queue != nullptr && queue->HandleMessage(message, wParam, lParam, result)) {
    return static_cast<LRESULT>(result);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterQueueClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = QueueWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  // A second queue in the same process finds the class there already.
  RegisterClassExW(&wc);
}

}  // namespace

Win32MessageQueue::Win32MessageQueue() : gui_(std::this_thread::get_id()) {
  RegisterQueueClass();
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), this);
}

Win32MessageQueue::~Win32MessageQueue() {
  Shutdown();
}

void Win32MessageQueue::Post(Call call) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    posted_.push_back(Posted{std::move(call), false});
  }
  QueueDrain();
}

void Win32MessageQueue::QueueDrain() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_ || drainQueued_ || posted_.empty() || window_ == nullptr) return;
    drainQueued_ = true;
    window = static_cast<HWND>(window_);
  }
  if (!PostMessageW(window, kDrainMessage, 0, 0)) {
    // The thread's queue is full; the next post or drain tries again.
    std::lock_guard lock(mutex_);
    drainQueued_ = false;
  }
}

std::size_t Win32MessageQueue::PostedCount() {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void Win32MessageQueue::RunPosted(std::size_t count) {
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

void Win32MessageQueue::PostPoll(Call call, uint32_t dueInMs) {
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

void Win32MessageQueue::WakePolls() {
  if (!IsGuiThread()) {
    // Any call that runs lets the polls go.
    Post([] {});
    return;
  }
  ReleasePolls(false);
}

void Win32MessageQueue::ReleasePolls(bool dueOnly) {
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
  QueueDrain();
}

void Win32MessageQueue::ArmTimer() {
  if (window_ == nullptr) return;
  const HWND window = static_cast<HWND>(window_);
  if (resting_.empty()) {
    KillTimer(window, kPollTimer);
    return;
  }
  auto due = resting_.front().due;
  for (const Poll& poll : resting_) due = std::min(due, poll.due);
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
  // The same timer set again replaces the earlier one.
  SetTimer(window, kPollTimer, static_cast<UINT>(std::clamp<long long>(left, 1, 0x7FFFFFFF)),
           nullptr);
}

bool Win32MessageQueue::Send(Call call) {
  if (IsGuiThread()) {
    Invoke(call);
    return true;
  }
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_ || window_ == nullptr) return false;
    window = static_cast<HWND>(window_);
  }
  // Blocks until the GUI thread has run it; a window destroyed meanwhile answers 0.
  return SendMessageW(window, kSendMessage, 0, reinterpret_cast<LPARAM>(&call)) == 1;
}

bool Win32MessageQueue::HandleMessage(uint32_t message, uintptr_t, intptr_t lParam,
                                      intptr_t& result) {
  switch (message) {
    case kDrainMessage: {
      {
        std::lock_guard lock(mutex_);
        drainQueued_ = false;
      }
      // What is listed now runs; what these calls post waits for the next pass.
      RunPosted(PostedCount());
      QueueDrain();
      result = 0;
      return true;
    }
    case kSendMessage: {
      bool run = false;
      {
        std::lock_guard lock(mutex_);
        run = !shutdown_;
      }
      result = 0;
      if (run) {
        if (!resting_.empty()) ReleasePolls(false);
        Invoke(*reinterpret_cast<const Call*>(lParam));
        result = 1;
      }
      return true;
    }
    case WM_TIMER:
      KillTimer(static_cast<HWND>(window_), kPollTimer);
      ReleasePolls(true);
      result = 0;
      return true;
    default:
      return false;
  }
}

void Win32MessageQueue::Invoke(const Call& call) {
  try {
    call();
  } catch (const std::exception& error) {
    if (onError_) onError_(error);
  } catch (...) {
    // Nothing may unwind into a window procedure.
  }
}

void Win32MessageQueue::SetErrorHandler(ErrorHandler handler) {
  onError_ = std::move(handler);
}

Win32MessageQueue::Pumped Win32MessageQueue::PumpOne(bool skipDrain) {
  MSG msg;
  if (skipDrain) {
    // The drain is left for the loop: a step that posts itself again must not spin here.
    if (!PeekMessageW(&msg, nullptr, 0, kDrainMessage - 1, PM_REMOVE) &&
        !PeekMessageW(&msg, nullptr, kDrainMessage + 1, 0xFFFFFFFF, PM_REMOVE)) {
      return Pumped::None;
    }
  } else if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    return Pumped::None;
  }
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return Pumped::Quit;
  }
  if (dialog_ == nullptr || !IsDialogMessageW(static_cast<HWND>(dialog_), &msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return Pumped::Handled;
}

void Win32MessageQueue::ProcessMessages() {
  const std::size_t pending = PostedCount();
  for (int n = 0; n < kPumpBudget && PumpOne(true) == Pumped::Handled; ++n) {
  }
  RunPosted(pending);
}

bool Win32MessageQueue::IsGuiThread() const {
  return std::this_thread::get_id() == gui_;
}

int Win32MessageQueue::Run() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return 1;
    if (dialog_ != nullptr && IsDialogMessageW(static_cast<HWND>(dialog_), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool Win32MessageQueue::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return done();
    const Pumped pumped = PumpOne(false);
    if (pumped == Pumped::Quit) return done();
    if (pumped == Pumped::None) {
      MsgWaitForMultipleObjectsEx(0, nullptr, std::min<DWORD>(timeoutMs - elapsed, 50), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    }
  }
}

void Win32MessageQueue::Shutdown() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    posted_.clear();
    window = static_cast<HWND>(window_);
    window_ = nullptr;
  }
  if (IsGuiThread()) {
    resting_.clear();
    // Senders still blocked on the window are released with 0.
    if (window != nullptr) DestroyWindow(window);
  }
}

}  // namespace tolvane::platform
