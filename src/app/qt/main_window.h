#pragma once

#include <functional>
#include <memory>

#include "app/qt/form1_view.h"
#include "app/qt/qt_message_queue.h"
#include "window/Unit1.h"

namespace tolvane::qt {

// Form1 put together: the Qt controls, the window logic, and each control's
// signal bound to its handler. Any exception that leaves a handler or a queued
// call is shown in a message box and the program goes on.
class MainWindow {
 public:
  // `openPort` opens the port (none: the system's device).
  MainWindow(QtMessageQueue& queue, WriteClock& clock, platform::PortMaker openPort = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Runs FormCreate (which opens the port); call before showing the window.
  void Create();
  // Runs FormDestroy once (the destructor does it when nobody has).
  void Destroy();

  QtForm1View& View() { return *view_; }
  TForm1& Form() { return *form_; }

  // Runs `handler`, showing any exception's message instead of passing it on.
  void Guard(const std::function<void()>& handler);

 private:
  void Wire();

  QtMessageQueue& queue_;
  std::unique_ptr<QtForm1View> view_;
  std::unique_ptr<TForm1> form_;
  bool destroyed_ = false;
};

}  // namespace tolvane::qt
