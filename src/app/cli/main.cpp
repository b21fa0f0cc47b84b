#include <iostream>

#include "app/cli/cli.h"
#include "app/cli/terminal.h"
#include "app/cli/terminal_text.h"
#include "platform/interrupt.h"
#include "platform/std_descriptors.h"

int main(int argc, char** argv) {
  // Before anything is opened, so the port can never become stdout or stderr.
  if (!tolvane::platform::ReserveStandardDescriptors()) return tolvane::cli::kExitRunFailed;
  tolvane::platform::InstallInterruptHandler();
  tolvane::cli::Io io{std::cout, std::cerr, tolvane::cli::StderrTerminal()};
  try {
    return tolvane::cli::Main(argc, argv, io);
  } catch (const std::exception& e) {
    std::cerr << "tolvane-cli: " << tolvane::cli::TerminalSafe(e.what()) << '\n';
    return tolvane::cli::kExitRunFailed;
  }
}
