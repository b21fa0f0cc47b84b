/*
 * Implements Event on an unnamed kernel event that starts unset and resets itself, so each
 * completed wait clears it.
 */
#include "platform/event_win32.h"

#include <system_error>

namespace tolvane::platform {

Event::Event() : native_(std::make_unique<Native>()) {
  native_->handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (native_->handle == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  }
}

Event::~Event() {
  CloseHandle(native_->handle);
}

void Event::Set() {
  SetEvent(native_->handle);
}

void Event::Wait() {
  WaitForSingleObject(native_->handle, INFINITE);
}

bool Event::TryReset() {
  // A zero timeout tests without blocking, and a successful wait clears the auto-reset event.
  return WaitForSingleObject(native_->handle, 0) == WAIT_OBJECT_0;
}

}  // namespace tolvane::platform
