#pragma once

// The pure parts of the Win32 serial port, for its own file and its tests: the
// line-settings record to and from the driver control block, and what an open
// failure's system error means.

#include <windows.h>

#include "platform/serial.h"

namespace tolvane::platform {

// Writes every field the record has into `dcb`, leaving DCBlength and the rest
// as the driver gave them.
void ToDcb(const LineSettings& settings, DCB& dcb);
void FromDcb(const DCB& dcb, LineSettings& settings);

// The portable reason for a system error of CreateFile or GetCommState.
OpenError OpenErrorOf(DWORD error);

}  // namespace tolvane::platform
