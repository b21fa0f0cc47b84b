#pragma once

// The Linux side of Event, for the platform's Linux files: an eventfd that a poll
// can wait on together with a device.

#include "platform/event.h"

namespace tolvane::platform {

struct Event::Native {
  int fd = -1;
};

// Readable (POLLIN) while the event is set.
inline int EventDescriptor(Event& event) {
  return event.GetNative().fd;
}

}  // namespace tolvane::platform
