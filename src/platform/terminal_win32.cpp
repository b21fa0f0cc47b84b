#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/terminal.h"

namespace tolvane::platform {

namespace {

HANDLE StderrHandle() {
  return GetStdHandle(STD_ERROR_HANDLE);
}

UINT savedOutputCp = 0;

void RestoreOutputCp() {
  // The console outlives the program; the shell after it keeps its own code page.
  if (savedOutputCp != 0) SetConsoleOutputCP(savedOutputCp);
}

}  // namespace

bool StderrCanRedraw() {
  DWORD mode = 0;
  if (!GetConsoleMode(StderrHandle(), &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Redrawing takes the terminal's erase sequence: a console before Windows 10
  // refuses the mode and gets plain lines instead.
  return SetConsoleMode(StderrHandle(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// A COM port's handle does not tell which port it is.
bool StandardStreamIs(int /*fd*/, const std::string& /*path*/) {
  return false;
}

bool StdinIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void DropStdinInput() {
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}

StdinKey WaitStdinEnter(uint32_t ms) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const DWORD waited = WaitForSingleObject(in, ms);
  if (waited == WAIT_FAILED) return StdinKey::End;
  if (waited != WAIT_OBJECT_0) return StdinKey::None;
  // The console's own records: keys, and mouse and focus events that also wake the wait.
  INPUT_RECORD records[32];
  DWORD got = 0;
  // The console gone: nothing more will come.
  if (!ReadConsoleInputW(in, records, 32, &got)) return StdinKey::End;
  for (DWORD i = 0; i < got; ++i) {
    const INPUT_RECORD& r = records[i];
    if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
        r.Event.KeyEvent.wVirtualKeyCode == VK_RETURN) {
      return StdinKey::Enter;
    }
  }
  return StdinKey::None;
}

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(StderrHandle(), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool IsOwnTerminal(const std::string& path) {
  // A serial port is never the console; only the console's own names are.
  std::string name;
  for (const char c : path) name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  return name == "CON" || name == "CONIN$" || name == "CONOUT$";
}

void UseUtf8Output() {
  const UINT current = GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8) && savedOutputCp == 0) {
    savedOutputCp = current;
    std::atexit(RestoreOutputCp);
  }
}

}  // namespace tolvane::platform
