#pragma once

// Helpers for driving the Qt window in tests: a quick clock, S-record files,
// and a window whose dialogs and boxes are replaced by recorders.

#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/main_window.h"
#include "app/qt/qt_message_queue.h"
#include "quick_clock.h"
#include "sequence/write_sequence.h"

namespace tolvane::testing {

// One S-record line with its checksum; `type` is 1, 2 or 3.
inline std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data) {
  const int addressBytes = type + 1;
  std::vector<uint8_t> body;
  body.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
  for (int i = addressBytes - 1; i >= 0; --i)
    body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : body) sum += b;
  body.push_back(static_cast<uint8_t>(~sum));
  static const char digits[] = "0123456789ABCDEF";
  std::string line = "S" + std::to_string(type);
  for (uint8_t b : body) {
    line += digits[b >> 4];
    line += digits[b & 0x0F];
  }
  return line + "\r\n";
}

inline std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// A fresh directory that goes away with the test.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() /
            ("tolvane-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    const auto path = path_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A firmware with records of each type spread over the flash, and the image it gives.
struct Firmware {
  std::string text;
  std::vector<uint8_t> image;
};

inline Firmware SampleFirmware() {
  Firmware fw;
  fw.image.assign(0x40000, 0xFF);
  auto add = [&](int type, uint32_t address, std::vector<uint8_t> data) {
    fw.text += SRecord(type, address, data);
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
    text += SRecord(3, 0xFFFFE800u + offset, Pattern(32, static_cast<uint8_t>(offset)));
  }
  return text + "S70500000000FA\r\n";
}

// Runs the event loop until `done` or until `timeoutMs` has passed.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Points COM1 at `device` through the port link in a private configuration
// folder, for as long as it lives.
class Com1Link {
 public:
  explicit Com1Link(const std::string& device) : dir_("config") {
    const auto ports = dir_.Path() / "tolvane" / "ports";
    std::filesystem::create_directories(ports);
    std::filesystem::create_symlink(device, ports / "com1");
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
  }
  ~Com1Link() {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  Com1Link(const Com1Link&) = delete;
  Com1Link& operator=(const Com1Link&) = delete;

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

// The window with COM1 on `device`, its file dialogs answering from a list, its
// message boxes recorded and its yes/no questions answered with `answer`;
// created and shown.
class TestWindow {
 public:
  TestWindow(const std::string& device, WriteClock& clock) : com1_(device), window_(queue_, clock) {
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
