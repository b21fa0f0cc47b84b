#include <windows.h>

#include <string>
#include <vector>

#include "platform/port_names.h"

namespace tolvane::platform {

namespace {

// COM`n` in any case, n a decimal number.
bool ParsePlainComName(const std::string& name, int& n) {
  if (name.size() < 4) return false;
  std::string device = "\\\\.\\COM";
  for (std::size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return false;
  }
  return ParseComDeviceName(device + name.substr(3), n) && n >= 1;
}

}  // namespace

std::string ComPortLinkPath(int) {
  return {};
}

bool ComPortsMappable() {
  return false;
}

std::string ResolveComPort(int n) {
  if (n < 1) return {};
  return "\\\\.\\COM" + std::to_string(n);
}

std::string DevicePathForName(const std::string& name) {
  // COM1 to COM9 also open by their plain names, COM10 and above only in the device
  // form; the device form works for all.
  int n = 0;
  if (ParseComDeviceName(name, n) || ParsePlainComName(name, n)) return ResolveComPort(n);
  return name;
}

bool IsDevicePath(const std::string& name) {
  // COM1 to COM8 are the program's own names; COM9 goes in the device form.
  int n = 0;
  return name.rfind("\\\\.\\", 0) == 0 || (ParsePlainComName(name, n) && n >= 10);
}

std::vector<ComPortInfo> ListComPorts(int first, int last) {
  std::vector<ComPortInfo> ports;
  for (int n = first; n <= last; ++n) {
    ComPortInfo info;
    info.number = n;
    info.path = ResolveComPort(n);
    // The object manager knows every COM name a driver has made.
    const std::wstring name = L"COM" + std::to_wstring(n);
    wchar_t target[512];
    info.present = n >= 1 && QueryDosDeviceW(name.c_str(), target, 512) != 0;
    ports.push_back(std::move(info));
  }
  return ports;
}

}  // namespace tolvane::platform
