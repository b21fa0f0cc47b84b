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
