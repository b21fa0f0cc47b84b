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

Win32MessageQueue::Win32MessageQueue(QueueClock& clock) : GuiQueue(clock) {
  RegisterQueueClass();
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), this);
}

Win32MessageQueue::~Win32MessageQueue() {
  Shutdown();
}

bool Win32MessageQueue::PostDrain() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = static_cast<HWND>(window_);
  }
  // A full thread queue refuses it; the next post or drain tries again.
  return window != nullptr && PostMessageW(window, kDrainMessage, 0, 0);
}

void Win32MessageQueue::ArmPollTimer(std::optional<std::chrono::milliseconds> left) {
  if (window_ == nullptr) return;
  const HWND window = static_cast<HWND>(window_);
  if (!left) {
    KillTimer(window, kPollTimer);
    return;
  }
  // The same timer set again replaces the earlier one.
  SetTimer(window, kPollTimer,
           static_cast<UINT>(std::clamp<long long>(left->count(), 1, 0x7FFFFFFF)), nullptr);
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
      DrainArrived();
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
        if (HasRestingPolls()) ReleasePolls(false);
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
    if (!ShutDownLocked()) return;
    window = static_cast<HWND>(window_);
    window_ = nullptr;
  }
  if (IsGuiThread()) {
    DropPolls();
    // Senders still blocked on the window are released with 0.
    if (window != nullptr) DestroyWindow(window);
  }
}

}  // namespace tolvane::platform
