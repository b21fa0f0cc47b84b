#include "platform/std_descriptors.h"

namespace tolvane::platform {

// A Win32 handle is never reused as a standard handle: a port opened while stdout
// is missing gets a handle of its own, so there is nothing to reserve.
bool ReserveStandardDescriptors() {
  return true;
}

}  // namespace tolvane::platform
