#include "platform/usb_names.h"

namespace tolvane::platform {

// Windows names its COM ports after the driver, not the adapter: nothing to add yet.
std::optional<UsbSerialInfo> LookUpUsbSerial(const std::string&) {
  return std::nullopt;
}

}  // namespace tolvane::platform
