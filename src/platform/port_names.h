#pragma once

// Where the port COM`n` lives on this machine.

#include <string>
#include <vector>

namespace tolvane::platform {

// The link that maps COM`n` to a device. On Linux:
// $XDG_CONFIG_HOME/tolvane/ports/com`n` (default ~/.config/tolvane/ports/com`n`).
// Empty on Windows, where COM`n` is the system's own name.
std::string ComPortLinkPath(int n);

// Whether COM`n` can be pointed at a device of the user's choice (on Linux, by the
// link above). On Windows COM`n` is the system's own name and cannot.
bool ComPortsMappable();

// The device of COM`n`: the target of its link when the link exists, else the
// system's own n-th port (/dev/ttyS`n-1` on Linux, "\\.\COM"n on Windows). Empty for
// n below 1.
std::string ResolveComPort(int n);

// True with `n` set when `name` is "\\.\COM" followed by a decimal number.
bool ParseComDeviceName(const std::string& name, int& n);

// The path to open for a device name: "\\.\COM"n resolved as above (on Windows
// also a plain COM`n` of any number), any other name as it stands.
std::string DevicePathForName(const std::string& name);

// True when `name` is a device given by its path rather than as COM1 to COM8: on
// Linux a name with a '/', on Windows "\\.\"name or COM`n` from COM10 on.
bool IsDevicePath(const std::string& name);

struct ComPortInfo {
  int number = 0;
  std::string path;      // ResolveComPort(number)
  bool linked = false;   // mapped by a link rather than the default
  bool present = false;  // the device exists
};
// COM`first` to COM`last` with their devices, for port lists.
std::vector<ComPortInfo> ListComPorts(int first = 1, int last = 8);

}  // namespace tolvane::platform
