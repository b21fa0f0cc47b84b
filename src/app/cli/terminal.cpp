#include "app/cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tolvane::cli {

Terminal StderrTerminal() {
  Terminal terminal;
  const char* term = std::getenv("TERM");
  // A dumb terminal has no erase-to-end-of-line, which the bar's redraw needs.
  terminal.isTerminal =
      ::isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
  winsize size{};
  if (terminal.isTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    terminal.width = size.ws_col;
  }
  return terminal;
}

}  // namespace tolvane::cli
