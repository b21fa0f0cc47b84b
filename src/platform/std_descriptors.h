#pragma once

// Descriptors 0, 1 and 2 belong to stdin, stdout and stderr. A program started with
// one of them closed would hand that number to the next file it opens (a serial
// port, a pseudo-terminal) and its own text would go there.

namespace tolvane::platform {

// Opens the null device on each of the three that is closed. Call first thing in
// main(), before anything is opened. False when one could not be reserved.
bool ReserveStandardDescriptors();

}  // namespace tolvane::platform
