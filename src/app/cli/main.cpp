#include <iostream>

#include "app/cli/cli.h"
#include "app/cli/interrupt.h"
#include "app/cli/terminal.h"

int main(int argc, char** argv) {
  tolvane::cli::InstallInterruptHandler();
  tolvane::cli::Io io{std::cout, std::cerr, tolvane::cli::StderrTerminal()};
  try {
    return tolvane::cli::Main(argc, argv, io);
  } catch (const std::exception& e) {
    std::cerr << "tolvane-cli: " << e.what() << '\n';
    return tolvane::cli::kExitRunFailed;
  }
}
