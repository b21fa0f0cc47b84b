#pragma once

#include <string>

#include "app/cli/write_report.h"

namespace tolvane::cli {

// Whether stderr is a terminal that can redraw a line, and how wide it is.
Terminal StderrTerminal();

// True when `path` is the terminal this program runs in: its controlling terminal
// (or /dev/tty itself) or the terminal of stdin, stdout or stderr. Compared by
// device, so a link or another name for it counts too. Opening it as the port
// would put the terminal in raw mode and send the line's bytes to the screen.
bool IsOwnTerminal(const std::string& path);

}  // namespace tolvane::cli
