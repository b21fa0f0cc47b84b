#include "app/cli/write_parts.h"

#include <chrono>
#include <cstdio>

#include "app/cli/cli.h"
#include "app/cli/terminal.h"
#include "app/cli/terminal_text.h"
#include "platform/interrupt.h"
#include "platform/local_time.h"

namespace tolvane::cli {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string LocalDateTime() {
  const platform::LocalTime now = platform::LocalTimeNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

std::optional<std::string> OpenPort(TForm1& form, const std::string& port) {
  if (const auto number = ComPortNumber(port)) {
    form.CommX1().SetPortNo(*number);
  } else {
    form.CommX1().SetDevicePath(port);
  }
  if (const std::string device = DeviceOf(port); IsOwnTerminal(device)) {
    form.RadioGroup1Click();
    return (device == port ? port : port + " (" + device + ")") +
           " is this program's own terminal; give the serial port the board is on";
  }
  platform::WorkersIgnoreInterrupts quietWorkers;
  try {
    form.FormCreate();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

void CloseForm(TForm1& form, std::ostream& err) {
  try {
    form.FormDestroy();
  } catch (const std::exception& e) {
    err << TerminalSafe(e.what()) << '\n';
    err.flush();
  }
}

}  // namespace tolvane::cli
