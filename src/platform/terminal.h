#pragma once

// The terminal the program runs in, as a console front end needs it.

#include <string>

namespace tolvane::platform {

// True when stderr is a terminal that can redraw a line in place (a dumb terminal
// cannot erase to the end of the line).
bool StderrCanRedraw();
// The width of stderr's terminal in columns, 0 when it does not say.
int StderrColumns();

// True when `path` is the terminal this program runs in: its controlling terminal
// (or the name that stands for it) or the terminal of stdin, stdout or stderr.
// Compared by device, so a link or another name for it counts too.
bool IsOwnTerminal(const std::string& path);

// The program's texts and file names are UTF-8: a console that expects another
// code page is switched to UTF-8 while the program runs.
void UseUtf8Output();

}  // namespace tolvane::platform
