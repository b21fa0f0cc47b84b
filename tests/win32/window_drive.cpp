// Drives tolvane.exe's window through a whole write the way a user's clicks would:
// messages sent to its controls (the port list, the "...." buttons, fast mode,
// Write Start), the file dialogs answered with the names given. Prints how the
// run ended and exits 0 only when it completed. Used by tests/wine/window_against_sim.sh
// under Xvfb.
//
//   window_drive PORT BOOT FIRMWARE [--monitor] [--shots]
//   window_drive --check-started [--at-place]
//
// --monitor writes with fast mode off. --shots stops at each picture the docs
// want: it prints "shot NAME" and goes on once the file NAME.png exists in the
// current folder (the script takes the picture meanwhile).
//
// --check-started looks for the window of a tolvane.exe started beside it: it
// waits for it to show, checks its size (with --at-place also where it opened),
// closes it and expects that process to end with status 0.

#include <cstdio>
#include <cwchar>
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

// EnumWindows callback: the shown main window of another process.
BOOL CALLBACK TakeOthersWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
  wchar_t text[64]{};
  if (GetClassNameW(window, text, 64) == 0 ||
      std::wcscmp(text, win32::Win32Form1View::kClassName) != 0) {
    return TRUE;
  }
  GetWindowTextW(window, text, 64);
  if (text != win32::Widen(layout::kCaption)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

int CheckStarted(bool atPlace) {
  HWND window = nullptr;
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    EnumWindows(TakeOthersWindow, reinterpret_cast<LPARAM>(&window));
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) {
    std::printf("no window \"%s\" of another process within 30 s\n", layout::kCaption);
    return 1;
  }
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  const DWORD openError = process == nullptr ? GetLastError() : 0;
  RECT client{};
  RECT outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  std::printf("window: client %ldx%ld, opened at %ld,%ld\n", client.right - client.left,
              client.bottom - client.top, outer.left, outer.top);
  // Created with the layout's client area, the window starts in fast mode: as wide,
  // its outer height that of the short window.
  int status = 0;
  if (client.right - client.left != layout::kClientWidth ||
      outer.bottom - outer.top != TForm1::kShortHeight) {
    std::printf("the client area is not %d wide or the window not %d tall (it is %ld)\n",
                layout::kClientWidth, TForm1::kShortHeight, outer.bottom - outer.top);
    status = 1;
  }
  if (atPlace && (outer.left != layout::kLeft || outer.top != layout::kTop)) {
    std::printf("the window did not open at %d,%d\n", layout::kLeft, layout::kTop);
    status = 1;
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (process == nullptr) {
    std::printf("its process could not be opened (error %lu)\n", openError);
    return 1;
  }
  DWORD exitCode = STILL_ACTIVE;
  if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
    std::printf("it did not end within 10 s of WM_CLOSE\n");
    status = 1;
  } else if (GetExitCodeProcess(process, &exitCode) && exitCode != 0) {
    std::printf("it ended with status %lu\n", exitCode);
    status = 1;
  }
  CloseHandle(process);
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args = platform::Utf8Arguments(argc, argv);
  if (args.size() >= 2 && args[1] == "--check-started") {
    return CheckStarted(args.size() >= 3 && args[2] == "--at-place");
  }
  if (args.size() < 4) {
    std::fprintf(stderr,
                 "usage: window_drive PORT BOOT FIRMWARE [--monitor] [--shots]\n"
                 "       window_drive --check-started [--at-place]\n");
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
