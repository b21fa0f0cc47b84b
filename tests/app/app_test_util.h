#pragma once

// Helpers for driving the Qt window in tests: the test clock, S-record files,
// and a window whose dialogs and boxes are replaced by recorders.

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/main_window.h"
#include "app/qt/qt_message_queue.h"
#include "loopback_serial.h"
#include "pty_pair.h"
#include "sequence/write_sequence.h"
#include "srecord.h"
#include "temp_dir.h"
#include "test_clock.h"
#include "wait_for.h"

namespace tolvane::testing {

using test::Pattern;
using test::SRecord;
using test::TempDir;

// A firmware with records of each type spread over the flash, and the image it gives.
struct Firmware {
  std::string text;
  std::vector<uint8_t> image;
};

inline Firmware SampleFirmware() {
  Firmware fw;
  fw.image.assign(0x40000, 0xFF);
  auto add = [&](int type, uint32_t address, std::vector<uint8_t> data) {
    fw.text += SRecord(type, address, data) + "\r\n";
    std::copy(data.begin(), data.end(), fw.image.begin() + address);
  };
  fw.text += "S00600004844521B\r\n";
  add(1, 0x0000, Pattern(32, 0x10));
  add(1, 0x0020, Pattern(32, 0x40));
  add(2, 0x012340, Pattern(64, 0x55));
  add(3, 0x00020000, Pattern(16, 0x99));
  add(3, 0x0003FFF0, Pattern(16, 0xC3));
  fw.text += "S9030000FC\r\n";
  return fw;
}

// A small boot program at the start of the SH7144's RAM window.
inline std::string SampleBoot() {
  std::string text;
  for (uint32_t offset = 0; offset < 256; offset += 32) {
    text += SRecord(3, 0xFFFFE800u + offset, Pattern(32, static_cast<uint8_t>(offset))) + "\r\n";
  }
  return text + "S70500000000FA\r\n";
}

// Runs the event loop until `done` or until `timeoutMs` has passed.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return test::WaitFor(done, timeoutMs, [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// Points COM1 at `device` through the port link in a private configuration
// folder, for as long as it lives.
class Com1Link {
 public:
  explicit Com1Link(const std::string& device) { links_.Link(1, device); }

 private:
  test::ComPortLinks links_;
};

// How the window reaches `device`: through the COM1 link, as a user's set-up
// does, or by its name given to the port component (a loopback port, which no
// link can point at).
enum class Reach { Com1Link, ByName };

// The window with COM1 on `device`, its file dialogs answering from a list, its
// message boxes recorded and its yes/no questions answered with `answer`;
// created and shown.
class TestWindow {
 public:
  TestWindow(const std::string& device, WriteClock& clock, Reach reach = Reach::Com1Link)
      : com1_(device), queue_(clock), window_(queue_, clock, platform::OpenRegisteredOrDevice) {
    if (reach == Reach::ByName) window_.Form().CommX1().SetDevicePath(device);
    window_.View().SetDialogHook([this](qt::QtForm1View::Dialog) {
      std::optional<std::string> choice;
      if (!choices.empty()) {
        choice = choices.front();
        choices.pop_front();
      }
      return choice;
    });
    window_.View().SetMessageHook([this](const std::string& text) { messages.push_back(text); });
    window_.View().SetQuestionHook([this](const std::string& text) {
      questions.push_back(text);
      return answer;
    });
    window_.Create();
    window_.View().show();
  }
  qt::QtForm1View& View() { return window_.View(); }
  TForm1& Form() { return window_.Form(); }
  qt::MainWindow& Window() { return window_; }

  std::deque<std::optional<std::string>> choices;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  bool answer = false;

 private:
  Com1Link com1_;
  qt::QtMessageQueue queue_;
  qt::MainWindow window_;
};

}  // namespace tolvane::testing
