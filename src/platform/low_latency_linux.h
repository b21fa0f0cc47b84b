#pragma once

// Low-latency mode of a Linux serial driver. A USB adapter otherwise holds what it
// receives for its latency timer (16 ms on an FTDI chip) unless its buffer fills,
// and a block's one-byte answer would wait for that timer every time.

#include <functional>

namespace tolvane::platform::linux_serial {

// Sets the driver's low-latency flag on the open device `fd`. True when this call
// switched it on; false when it was on already or the driver has no such flag or
// refuses it (a pseudo-terminal, some built-in UARTs): the port works either way.
bool EnableLowLatency(int fd);
// Clears the flag that EnableLowLatency switched on.
void DisableLowLatency(int fd);

// For tests: the driver's serial-info requests (TIOCGSERIAL and TIOCSSERIAL on the
// driver's record) go to `call`, which answers as ioctl would. Null restores the
// driver.
using SerialInfoCall = std::function<int(int fd, unsigned long request, void* info)>;
void SetSerialInfoCallForTests(SerialInfoCall call);

}  // namespace tolvane::platform::linux_serial
