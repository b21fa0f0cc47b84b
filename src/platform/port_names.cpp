#include "platform/port_names.h"

#include <string>

namespace tolvane::platform {

bool ParseComDeviceName(const std::string& name, int& n) {
  static const std::string prefix = "\\\\.\\COM";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  // 64 bits: a Windows long would overflow before the check below.
  long long value = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 0x7FFFFFFF) return false;
  }
  n = static_cast<int>(value);
  return true;
}

}  // namespace tolvane::platform
