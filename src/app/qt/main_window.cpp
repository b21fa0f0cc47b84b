/*
 * Puts the window together from the Qt view and the TForm1 logic, and connects each control's
 * signal to its handler. Every handler, lifecycle call and queued call runs inside Guard or the
 * queue's error handler, so an exception becomes an error box and does not reach the event loop.
 */
#include "app/qt/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <exception>
#include <utility>

namespace tolvane::qt {

// view_ is declared before form_, so it is built first and form_ can take a reference to it.
MainWindow::MainWindow(QtMessageQueue& queue, WriteClock& clock, platform::PortMaker openPort)
    : queue_(queue),
      view_(std::make_unique<QtForm1View>()),
      form_(std::make_unique<TForm1>(*view_, queue, clock, std::move(openPort))) {
  // Routes exceptions from calls run by the queue to the same error box that Guard uses.
  queue_.SetErrorHandler(
      [this](const std::exception& error) { view_->ShowException(error.what()); });
  Wire();
}

MainWindow::~MainWindow() {
  // Clearing the handler afterwards drops the queue's reference to this object, because the queue
  // can outlive the window.
  Destroy();
  queue_.SetErrorHandler(nullptr);
}

void MainWindow::Create() {
  Guard([this] { form_->FormCreate(); });
}

void MainWindow::Destroy() {
  // main calls Destroy and the destructor calls it again, so this flag makes FormDestroy run only
  // once.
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

void MainWindow::Wire() {
  QtForm1View& v = *view_;
  // Wraps a TForm1 member handler into a slot that calls it under Guard.
  auto bind = [this](void (TForm1::*handler)()) {
    return [this, handler] { Guard([this, handler] { (form_.get()->*handler)(); }); };
  };
  // activated is emitted only on user choice, not when code sets the index.
  QObject::connect(v.ComboBox1(), &QComboBox::activated, &v, bind(&TForm1::ComboBox1Change));
  // Choosing another CPU, by click or by setting the item, runs the handler once.
  QObject::connect(v.RadioGroup1Buttons(), &QButtonGroup::idToggled, &v,
                   [handler = bind(&TForm1::RadioGroup1Click)](int, bool checked) {
                     // idToggled fires for both the button that is switched off and the one
                     // switched on, so checking for `checked` keeps it to one call.
                     if (checked) handler();
                   });
  QObject::connect(v.CheckBoxSpeedUp(), &QCheckBox::clicked, &v,
                   bind(&TForm1::CheckBoxSpeedUpClick));
  QObject::connect(v.ButtonBoot(), &QPushButton::clicked, &v, bind(&TForm1::ButtonBootClick));
  QObject::connect(v.ButtonMot(), &QPushButton::clicked, &v, bind(&TForm1::ButtonMotClick));
  QObject::connect(v.ButtonStart(), &QPushButton::clicked, &v, bind(&TForm1::ButtonStartClick));
  QObject::connect(v.ButtonAbort(), &QPushButton::clicked, &v, bind(&TForm1::ButtonAbortClick));
  v.SetOnCloseQuery([this] {
    bool canClose = true;
    // If FormCloseQuery throws, canClose stays true and the window closes.
    Guard([this, &canClose] { canClose = form_->FormCloseQuery(); });
    return canClose;
  });
}

}  // namespace tolvane::qt
