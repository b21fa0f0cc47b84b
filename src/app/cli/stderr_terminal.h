#pragma once

#include "app/cli/write_report.h"
#include "platform/terminal.h"

namespace tolvane::cli {

// Whether stderr is a terminal that can redraw a line, and how wide it is.
Terminal StderrTerminal();

// A port that is this program's own terminal is never opened: it would put the
// terminal in raw mode and send the line's bytes to the screen.
using platform::IsOwnTerminal;

}  // namespace tolvane::cli
