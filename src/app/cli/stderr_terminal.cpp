/*
 * Describes stderr for the progress bar: whether it can redraw a line, and its width only when it
 * can and reports a positive column count.
 */
#include "app/cli/stderr_terminal.h"

namespace tolvane::cli {

Terminal StderrTerminal() {
  Terminal terminal;
  terminal.isTerminal = platform::StderrCanRedraw();
  if (const int columns = platform::StderrColumns(); terminal.isTerminal && columns > 0) {
    terminal.width = columns;
  }
  return terminal;
}

}  // namespace tolvane::cli
