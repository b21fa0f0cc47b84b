#pragma once

// The Win32 side of Event, for the platform's Win32 files: a kernel32 auto-reset
// event that WaitForMultipleObjects can wait on together with an overlapped I/O.

#include <windows.h>

#include "platform/event.h"

namespace tolvane::platform {

struct Event::Native {
  HANDLE handle = nullptr;
};

// Signalled while the event is set; a wait that returns on it clears it.
inline HANDLE EventHandle(Event& event) {
  return event.GetNative().handle;
}

}  // namespace tolvane::platform
