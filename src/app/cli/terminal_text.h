#pragma once

// Text from a file (a loader quotes the record it could not read) shown on a
// terminal: a crafted file must not be able to move the cursor, retitle the window
// or send anything back through the terminal's answers.

#include <string>
#include <string_view>

namespace tolvane::cli {

// `text` with every control character written out: tab, CR and LF as \t, \r and \n,
// the other C0 controls, DEL and the C1 controls (raw or UTF-8 encoded) as \xNN.
// Printable ASCII and other UTF-8 stay as they are.
std::string TerminalSafe(std::string_view text);

}  // namespace tolvane::cli
