#pragma once

// The serial ports the system itself keeps a list of, beside COM1 to COM8.

#include <string>
#include <vector>

namespace tolvane::platform {

struct SystemSerialPort {
  std::string name;    // the name users know it by: "COM3"
  std::string driver;  // the driver's own device: "\Device\VCP0"
  std::string path;    // what to open: "\\.\COM3"
};

// The system's list in its own order: on Windows the values of the registry key
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver fills in. Empty
// where the system keeps no such list (Linux: see ports for /dev) or it cannot be
// read.
std::vector<SystemSerialPort> ListSystemSerialPorts();

// The same read from another key of that form, "HKLM\..." or "HKCU\...", so a
// test can give it values of its own. Empty for any other form.
std::vector<SystemSerialPort> ListSystemSerialPorts(const std::string& key);

}  // namespace tolvane::platform
