#pragma once

// stdin, stdout and stderr must stay the program's own. On Linux a program started
// with one of them closed would hand its number to the next file it opens (a serial
// port, a pseudo-terminal) and its own text would go there.

namespace tolvane::platform {

// Puts the null device in place of each of the three that is closed. Call first thing in
// main(), before anything is opened. False when one could not be reserved.
bool ReserveStandardDescriptors();

}  // namespace tolvane::platform
