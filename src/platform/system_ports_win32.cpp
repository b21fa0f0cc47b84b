#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/system_ports.h"
#include "platform/wide_text_win32.h"

namespace tolvane::platform {
namespace {

// Registry text need not end in a NUL, and may hold more than one.
std::wstring UpToNul(const wchar_t* text, std::size_t length) {
  return std::wstring(text, std::find(text, text + length, L'\0'));
}

}  // namespace

std::vector<SystemSerialPort> ListSystemSerialPorts() {
  return ListSystemSerialPorts("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

std::vector<SystemSerialPort> ListSystemSerialPorts(const std::string& key) {
  HKEY root = nullptr;
  if (key.rfind("HKLM\\", 0) == 0) {
    root = HKEY_LOCAL_MACHINE;
  } else if (key.rfind("HKCU\\", 0) == 0) {
    root = HKEY_CURRENT_USER;
  } else {
    return {};
  }
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, Widen(key.substr(5)).c_str(), 0, KEY_QUERY_VALUE, &handle) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::vector<SystemSerialPort> ports;
  // Sizes in characters; both grow when a value does not fit (values may be added
  // while the list is read).
  std::vector<wchar_t> name(256);
  std::vector<wchar_t> data(256);
  for (DWORD index = 0;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG result = RegEnumValueW(handle, index, name.data(), &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data.data()), &dataBytes);
    if (result == ERROR_MORE_DATA && name.size() < 65536) {
      name.resize(name.size() * 4);
      data.resize(std::max<std::size_t>(data.size() * 4, dataBytes / sizeof(wchar_t) + 1));
      continue;
    }
    if (result != ERROR_SUCCESS) break;
    ++index;
    // Each value is a driver's device with the COM name as its text.
    if (type != REG_SZ) continue;
    SystemSerialPort port;
    port.name = Narrow(
        UpToNul(data.data(), std::min<std::size_t>(dataBytes / sizeof(wchar_t), data.size())));
    if (port.name.empty()) continue;
    port.driver = Narrow(UpToNul(name.data(), nameLength));
    port.path = "\\\\.\\" + port.name;
    ports.push_back(std::move(port));
  }
  RegCloseKey(handle);
  return ports;
}

}  // namespace tolvane::platform
