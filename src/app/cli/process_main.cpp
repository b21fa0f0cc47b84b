#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/async_output.h"
#include "app/cli/cli.h"
#include "app/cli/stderr_terminal.h"
#include "app/cli/terminal_text.h"
#include "platform/arguments.h"
#include "platform/interrupt.h"
#include "platform/std_descriptors.h"
#include "platform/terminal.h"

namespace tolvane::cli {

namespace {

class StdinKeyboard final : public tolvane::cli::Keyboard {
 public:
  void Drop() override { tolvane::platform::DropStdinInput(); }
  bool Enter(uint32_t ms) override {
    using tolvane::platform::StdinKey;
    const StdinKey key = tolvane::platform::WaitStdinEnter(ms);
    ended_ = ended_ || key == StdinKey::End;
    return key == StdinKey::Enter;
  }
  bool Ended() override { return ended_; }

 private:
  bool ended_ = false;
};

}  // namespace

int ProcessMain(int argc, char** argv, ClockMaker makeClock) {
  // Before anything is opened, so the port can never become stdout or stderr.
  if (!tolvane::platform::ReserveStandardDescriptors()) return tolvane::cli::kExitRunFailed;
  tolvane::platform::InstallInterruptHandler();
  tolvane::platform::UseUtf8Output();
  // File names in any script: the arguments are UTF-8 from here on.
  const std::vector<std::string> arguments = tolvane::platform::Utf8Arguments(argc, argv);
  std::vector<const char*> utf8Argv;
  for (const std::string& argument : arguments) utf8Argv.push_back(argument.c_str());
  StdinKeyboard keyboard;
  tolvane::cli::Io io{std::cout,
                      std::cerr,
                      tolvane::cli::StderrTerminal(),
                      tolvane::platform::StdinIsTerminal() ? &keyboard : nullptr,
                      nullptr,
                      std::move(makeClock)};
  try {
    const int status = tolvane::cli::Main(static_cast<int>(utf8Argv.size()), utf8Argv.data(), io);
    // Output given up to a reader that never reads: flushing the standard streams at
    // exit would wait for that reader too.
    if (tolvane::cli::AsyncStream::AnyAbandoned()) std::_Exit(status);
    return status;
  } catch (const std::exception& e) {
    std::cerr << "tolvane-cli: " << tolvane::cli::TerminalSafe(e.what()) << '\n';
    return tolvane::cli::kExitRunFailed;
  }
}

}  // namespace tolvane::cli
