#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/gui_queue.h"

namespace tolvane::platform {

// The GUI thread's queue on a hidden message-only window of user32. A worker's
// Send is a SendMessage to that window, so it is served wherever the GUI thread
// pumps (the main loop, ProcessMessages, a modal box or dialog) and ahead of
// anything posted. Posted calls wait in one list in posting order; a single
// posted message drains what is listed when it arrives. Resting polls wait on one
// window timer, set for the earliest of them.
class Win32MessageQueue final : public GuiQueue {
 public:
  // Construct on the GUI thread; the polls fall due on `clock`.
  explicit Win32MessageQueue(QueueClock& clock = SystemQueueClock());
  ~Win32MessageQueue() override;
  Win32MessageQueue(const Win32MessageQueue&) = delete;
  Win32MessageQueue& operator=(const Win32MessageQueue&) = delete;

  bool Send(Call call) override;
  void ProcessMessages() override;

  // The top-level window (an HWND) whose keyboard input goes through dialog
  // navigation (Tab, access keys) wherever messages are pumped; null for none.
  void SetDialogWindow(void* window) { dialog_ = window; }

  // Runs the message loop until WM_QUIT; returns its exit code.
  int Run();
  // Runs messages, sleeping while none is there, until `done` is true or
  // `timeoutMs` have passed. Returns `done()`.
  bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs);

  // Drops what is queued, releases blocked senders and refuses later calls.
  void Shutdown();

  // The hidden window (an HWND).
  void* Window() const { return window_; }
  // Its procedure: false for a message that goes to the default procedure.
  bool HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);

 private:
  bool PostDrain() override;
  void ArmPollTimer(std::optional<std::chrono::milliseconds> left) override;
  // Takes one message out of the thread's queue, if one waits, and handles it.
  // A WM_QUIT is put back for the loop that owns it.
  enum class Pumped { None, Handled, Quit };
  Pumped PumpOne(bool skipDrain);

  void* window_ = nullptr;  // set to null under mutex_ at shutdown
  void* dialog_ = nullptr;
};

}  // namespace tolvane::platform
