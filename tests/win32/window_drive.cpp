// Drives tolvane.exe's window through a whole write the way a user's clicks would:
// messages sent to its controls (the port list, the "...." buttons, fast mode,
// Write Start), the file dialogs answered with the names given. Prints how the
// run ended and exits 0 only when it completed. Used by tests/wine/window_against_sim.sh
// under Xvfb.
//
//   window_drive PORT BOOT FIRMWARE [--monitor] [--shots]
//
// --monitor writes with fast mode off. --shots stops at each picture the docs
// want: it prints "shot NAME" and goes on once the file NAME.png exists in the
// current folder (the script takes the picture meanwhile).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/win32/main_window.h"
#include "platform/arguments.h"
#include "platform/message_queue_win32.h"
#include "sequence/write_sequence.h"

using namespace tolvane;
using tolvane::layout::Control;

namespace {

struct EndWatch final : WriteObserver {
  std::optional<WriteEnding> ending;
  void RunEnded(const WriteEnding& e) override { ending = e; }
};

// A control's notification, as the control itself sends it to the window.
void Notify(win32::Win32Form1View& view, Control control, int notification) {
  HWND child = view.Hwnd(control);
  SendMessageW(view.Handle(), WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(child)), static_cast<WORD>(notification)),
               reinterpret_cast<LPARAM>(child));
}

void Click(win32::Win32Form1View& view, Control control) {
  SendMessageW(view.Hwnd(control), BM_CLICK, 0, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args = platform::Utf8Arguments(argc, argv);
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: window_drive PORT BOOT FIRMWARE [--monitor] [--shots]\n");
    return 2;
  }
  const std::string port = args[1];
  const std::string boot = args[2];
  const std::string firmware = args[3];
  bool monitor = false;
  bool shots = false;
  for (std::size_t i = 4; i < args.size(); ++i) {
    monitor = monitor || args[i] == "--monitor";
    shots = shots || args[i] == "--shots";
  }

  platform::Win32MessageQueue queue;
  SystemWriteClock clock;
  win32::MainWindow window(queue, clock);
  win32::Win32Form1View& view = window.View();
  view.SetDialogHook([&](win32::Win32Form1View::Dialog which) {
    return std::optional<std::string>(which == win32::Win32Form1View::Dialog::Boot ? boot
                                                                                   : firmware);
  });
  view.SetMessageHook([](const std::string& text) {
    std::printf("message: %s\n", text.c_str());
    std::fflush(stdout);
  });
  EndWatch watch;
  window.Form().Sequence().SetObserver(&watch);

  window.Create();
  view.Show();
  const auto shoot = [&](const std::string& name) {
    if (!shots) return;
    queue.RunUntil([] { return false; }, 500);  // let it paint
    std::printf("shot %s\n", name.c_str());
    std::fflush(stdout);
    queue.RunUntil([&] { return std::filesystem::exists(name + ".png"); }, 30000);
  };

  const int portIndex = std::stoi(port.substr(3)) - 1;
  SendMessageW(view.Hwnd(Control::ComboBox1), CB_SETCURSEL, static_cast<WPARAM>(portIndex), 0);
  Notify(view, Control::ComboBox1, CBN_SELCHANGE);
  Click(view, Control::ButtonBoot);
  Click(view, Control::ButtonMot);
  shoot("window-win32-fast");
  if (monitor) Click(view, Control::CheckBoxSpeedUp);
  Click(view, Control::ButtonStart);
  if (shots) {
    queue.RunUntil([&] { return view.ProgressBar1Position() >= 30 || watch.ending; }, 120000);
    shoot(monitor ? "window-win32-run" : "window-win32-fast-run");
  }
  queue.RunUntil([&] { return watch.ending.has_value(); }, 300000);
  if (shots) shoot(monitor ? "window-win32-done" : "window-win32-fast-done");

  int status = 1;
  if (watch.ending) {
    std::printf("ended: %s\n", watch.ending->text.c_str());
    status = watch.ending->kind == WriteEnding::Kind::Complete ? 0 : 1;
  } else {
    std::printf("ended: no ending within the time\n");
  }
  std::fflush(stdout);
  window.Form().Sequence().SetObserver(nullptr);
  window.Destroy();
  return status;
}
