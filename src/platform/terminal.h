#pragma once

// The terminal the program runs in, as a console front end needs it.

#include <cstdint>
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

// True when the program's stdin (`fd` 0), stdout (1) or stderr (2) is the device
// `path`, as when output was redirected to the serial port it is told to write.
// Windows: false.
bool StandardStreamIs(int fd, const std::string& path);

// True when stdin is a terminal that a person types at.
bool StdinIsTerminal();
// Drops what was typed at stdin's terminal and not yet read.
void DropStdinInput();
enum class StdinKey { None, Enter, End };
// Waits up to `ms` for Enter at stdin's terminal: Enter when it was pressed (what
// was typed before it is dropped), End when no more can come (Ctrl-D at the start
// of a line, or the terminal gone), None otherwise.
StdinKey WaitStdinEnter(uint32_t ms);

// The program's texts and file names are UTF-8: a console that expects another
// code page is switched to UTF-8 while the program runs.
void UseUtf8Output();

}  // namespace tolvane::platform
