/*
 * Opens the serial port for a command-line write through the window's form, set up as the window's
 * own startup sets it, and turns a failure into one message.
 */
#include "app/cli/port_open.h"

#include "app/cli/cli.h"
#include "app/cli/stderr_terminal.h"
#include "platform/interrupt.h"
#include "platform/serial.h"

namespace tolvane::cli {

namespace {

// What the component's one message leaves out: why the device did not open.
std::string WhyNotOpened(const std::string& port, const platform::OpenFailure& failure) {
  // None adds nothing, so the caller keeps the form's message alone; Other falls through to the
  // platform's own text.
  switch (failure.reason) {
    case platform::OpenError::None:
      return "";
    case platform::OpenError::NoSuchDevice: {
      const std::string device = DeviceOf(port);
      return (device == port ? port : port + " (" + device + ")") + " does not exist";
    }
    case platform::OpenError::Busy:
      return port + " is in use by another program";
    case platform::OpenError::NoPermission:
      return kPermissionHint;
    case platform::OpenError::NotSerial:
      return port + " is not a serial device";
    case platform::OpenError::Other:
      break;
  }
  return port + ": " + failure.text;
}

}  // namespace

std::optional<std::string> OpenPort(TForm1& form, const std::string& port,
                                    const platform::PortMaker& openPort) {
  form.CommX1().SetPortMaker(openPort);
  // A name ComPortNumber recognises selects a port number; any other name is used as a device
  // path.
  if (const auto number = ComPortNumber(port)) {
    form.CommX1().SetPortNo(*number);
  } else {
    form.CommX1().SetDevicePath(port);
  }
  // The selector's click handler still runs before this refusal, so the form's CPU is taken from
  // it even though nothing is opened.
  if (const std::string device = DeviceOf(port); IsOwnTerminal(device)) {
    form.RadioGroup1Click();
    return (device == port ? port : port + " (" + device + ")") +
           " is this program's own terminal; give the serial port the board is on";
  }
  platform::WorkersIgnoreInterrupts quietWorkers;
  // FormCreate opens the port and reports failure by throwing; the exception's text is extended
  // with the reason kept by the port component.
  try {
    form.FormCreate();
  } catch (const std::exception& e) {
    std::string message = e.what();
    const std::string why = WhyNotOpened(port, form.CommX1().LastOpenFailure());
    if (!why.empty()) message += ": " + why;
    return message;
  }
  return std::nullopt;
}

}  // namespace tolvane::cli
