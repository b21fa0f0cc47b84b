#pragma once

// Line settings of a pseudo-terminal, read and set with the kernel's termios2 so
// that any bit rate is seen exactly. Kept apart: its kernel header clashes with <termios.h>.

#include "sim/boot_target.h"

namespace tolvane::sim {

// On a master this reads the slave's settings, which is what the host has set.
bool ReadLineSettings(int fd, LineSettings& out);
// Raw 8N1 with no echo, so nothing comes back before the host has set the line up.
bool MakeRaw(int fd);

}  // namespace tolvane::sim
