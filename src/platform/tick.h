#pragma once

#include <cstdint>

namespace tolvane::platform {

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();
void SleepMs(uint32_t ms);

}  // namespace tolvane::platform
