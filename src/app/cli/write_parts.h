#pragma once

// Pieces that a single write and a production line share.

#include <optional>
#include <ostream>
#include <string>

#include "window/Unit1.h"

namespace tolvane::cli {

// Monotonic seconds.
double SteadySeconds();
// "2024-05-01T09:41:07".
std::string LocalDateTime();

// Points the form at `port` and opens it as the window's FormCreate does. Returns
// why it is not open. A port that is this program's own terminal is never opened:
// it would leave the terminal raw; the CPU is still taken from the selector.
std::optional<std::string> OpenPort(TForm1& form, const std::string& port);

// Closes the port after the result is out; a failure here is shown, the result stands.
void CloseForm(TForm1& form, std::ostream& err);

}  // namespace tolvane::cli
