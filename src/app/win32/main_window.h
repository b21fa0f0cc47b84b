#pragma once

#include <functional>
#include <memory>

#include "app/win32/form1_view.h"
#include "platform/message_queue_win32.h"
#include "window/Unit1.h"

namespace tolvane::win32 {

// Form1 put together: the native controls, the window logic, and each control's
// notification bound to its handler. Any exception that leaves a handler or a
// queued call is shown in a message box and the program goes on.
class MainWindow {
 public:
  // `openPort` opens the port (none: the system's device).
  MainWindow(platform::Win32MessageQueue& queue, WriteClock& clock,
             platform::PortMaker openPort = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Runs FormCreate (which opens the port); call before showing the window.
  void Create();
  // Runs FormDestroy once (the destructor does it when nobody has).
  void Destroy();

  Win32Form1View& View() { return *view_; }
  TForm1& Form() { return *form_; }

  // Runs `handler`, showing any exception's message instead of passing it on.
  void Guard(const std::function<void()>& handler);

 private:
  void Command(layout::Control control, int notification);

  platform::Win32MessageQueue& queue_;
  std::unique_ptr<Win32Form1View> view_;
  std::unique_ptr<TForm1> form_;
  int cpuItem_ = layout::kCpuItemChosen;
  bool destroyed_ = false;
};

}  // namespace tolvane::win32
