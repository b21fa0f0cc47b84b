/*
 * Builds the window from a native view and the form logic, and routes each control notification to
 * its form handler through Guard, so an exception from a handler or a queued call is shown instead
 * of leaving. The constructor points the queue's error handler and dialog window at the view. The
 * destructor runs Destroy and then unhooks both, because the lambdas capture this. Create must run
 * before the window shows, and Destroy runs FormDestroy at most once.
 */
#include "app/win32/main_window.h"

#include <exception>
#include <utility>

namespace tolvane::win32 {

MainWindow::MainWindow(platform::Win32MessageQueue& queue, WriteClock& clock,
                       platform::PortMaker openPort)
    : queue_(queue),
      view_(std::make_unique<Win32Form1View>()),
      form_(std::make_unique<TForm1>(*view_, queue, clock, std::move(openPort))) {
  queue_.SetErrorHandler(
      [this](const std::exception& error) { view_->ShowException(error.what()); });
  queue_.SetDialogWindow(view_->Handle());
  view_->SetOnCommand(
      [this](layout::Control control, int notification) { Command(control, notification); });
  view_->SetOnCloseQuery([this] {
    bool canClose = true;
    // If FormCloseQuery throws, canClose stays true and the window closes after the message is
    // shown.
    Guard([this, &canClose] { canClose = form_->FormCloseQuery(); });
    return canClose;
  });
}

MainWindow::~MainWindow() {
  Destroy();
  queue_.SetErrorHandler(nullptr);
  queue_.SetDialogWindow(nullptr);
}

void MainWindow::Create() {
  Guard([this] { form_->FormCreate(); });
}

void MainWindow::Destroy() {
  // The flag makes a Destroy call followed by the destructor run FormDestroy once.
  if (destroyed_) return;
  destroyed_ = true;
  Guard([this] { form_->FormDestroy(); });
}

void MainWindow::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    view_->ShowException(error.what());
  }
}

void MainWindow::Command(layout::Control control, int notification) {
  using layout::Control;
  // A drop-down list changes its item by click or by key.
  if (control == Control::ComboBox1) {
    if (notification == CBN_SELCHANGE) Guard([this] { form_->ComboBox1Change(); });
    return;
  }
  // Apart from the combo box, controls act only on a click notification.
  if (notification != BN_CLICKED) return;
  Guard([this, control] {
    switch (control) {
      case Control::RadioGroup1: {
        // Choosing the chosen CPU again changes nothing.
        const int item = view_->RadioGroup1ItemIndex();
        // cpuItem_ starts at layout::kCpuItemChosen, so a click on the item chosen at start is
        // ignored too.
        if (item == cpuItem_) return;
        cpuItem_ = item;
        form_->RadioGroup1Click();
        return;
      }
      case Control::CheckBoxSpeedUp:
        form_->CheckBoxSpeedUpClick();
        return;
      case Control::ButtonBoot:
        form_->ButtonBootClick();
        return;
      case Control::ButtonMot:
        form_->ButtonMotClick();
        return;
      case Control::ButtonStart:
        form_->ButtonStartClick();
        return;
      case Control::ButtonAbort:
        form_->ButtonAbortClick();
        return;
      default:
        return;
    }
  });
}

}  // namespace tolvane::win32
