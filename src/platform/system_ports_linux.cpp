#include "platform/system_ports.h"

namespace tolvane::platform {

// Linux keeps no list of its own: its serial devices are found under /dev.
std::vector<SystemSerialPort> ListSystemSerialPorts() {
  return {};
}

std::vector<SystemSerialPort> ListSystemSerialPorts(const std::string&) {
  return {};
}

}  // namespace tolvane::platform
