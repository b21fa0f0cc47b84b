/*
 * Maps COM`n` to a device on Linux through a per-user link named com`n` under the config
 * directory. That directory is an absolute XDG_CONFIG_HOME, else HOME or the password entry's home
 * plus /.config, else "./.config". ResolveComPort follows the link and falls back to
 * /dev/ttyS`n-1`; DevicePathForName and ListComPorts build on it.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/port_names.h"

namespace tolvane::platform {
namespace {

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return ".";
}

std::string ConfigHome() {
  // Only an absolute XDG_CONFIG_HOME counts; anything else falls back to the default.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  return HomeDir() + "/.config";
}

}  // namespace

std::string ComPortLinkPath(int n) {
  return ConfigHome() + "/tolvane/ports/com" + std::to_string(n);
}

bool ComPortsMappable() {
  return true;
}

std::string ResolveComPort(int n) {
  if (n < 1) return {};
  const std::string link = ComPortLinkPath(n);
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0) {
    // An entry at the link path that is not a symlink, such as a device node placed there, is used
    // as it stands.
    if (!S_ISLNK(info.st_mode)) return link;
    std::string target(4096, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length > 0) {
      target.resize(static_cast<std::size_t>(length));
      if (target.front() == '/') return target;
      // A relative target is taken from the link's directory: a target "ttyUSB0" for
      // .../ports/com1 gives .../ports/ttyUSB0.
      return link.substr(0, link.rfind('/') + 1) + target;
    }
  }
  // With no link, or an empty or unreadable one, COM1 becomes /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(n - 1);
}

std::string DevicePathForName(const std::string& name) {
  int n = 0;
  if (ParseComDeviceName(name, n)) return ResolveComPort(n);
  return name;
}

bool IsDevicePath(const std::string& name) {
  return name.find('/') != std::string::npos;
}

std::vector<ComPortInfo> ListComPorts(int first, int last) {
  std::vector<ComPortInfo> ports;
  for (int n = first; n <= last; ++n) {
    ComPortInfo info;
    info.number = n;
    info.path = ResolveComPort(n);
    struct stat linkInfo {};
    // Any entry at the link path counts as linked, even a dangling symlink; present instead uses
    // stat, which follows the link to the device.
    info.linked = lstat(ComPortLinkPath(n).c_str(), &linkInfo) == 0;
    struct stat deviceInfo {};
    info.present = !info.path.empty() && stat(info.path.c_str(), &deviceInfo) == 0;
    ports.push_back(std::move(info));
  }
  return ports;
}

}  // namespace tolvane::platform
