#pragma once

// The port a write goes through, opened as the window opens it.

#include <optional>
#include <string>

#include "platform/serial.h"
#include "window/Unit1.h"

namespace tolvane::cli {

// Points the form at `port` and opens it through `openPort` as the window's FormCreate does. Returns
// why it is not open. A port that is this program's own terminal is never opened:
// it would leave the terminal raw; the CPU is still taken from the selector.
std::optional<std::string> OpenPort(TForm1& form, const std::string& port,
                                    const platform::PortMaker& openPort);

}  // namespace tolvane::cli
