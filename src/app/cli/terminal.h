#pragma once

#include "app/cli/write_report.h"

namespace tolvane::cli {

// Whether stderr is a terminal that can redraw a line, and how wide it is.
Terminal StderrTerminal();

}  // namespace tolvane::cli
