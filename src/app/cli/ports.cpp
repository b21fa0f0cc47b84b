// `ports`: which device each COM name opens, and the serial devices present.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/ports_text.h"
#include "app/cli/stderr_terminal.h"
#include "app/cli/terminal_text.h"
#include "platform/port_names.h"
#include "platform/serial.h"
#include "platform/system_ports.h"
#include "platform/usb_names.h"

namespace tolvane::cli {

namespace fs = std::filesystem;

namespace {

// What `write --port` would meet on a device that would not open.
std::string FailureState(const platform::OpenFailure& failure) {
  switch (failure.reason) {
    case platform::OpenError::None:
      return "exists, openable";
    case platform::OpenError::NoPermission:
      return std::string("exists, ") + kPermissionHint;
    case platform::OpenError::NotSerial:
      return "exists, not a serial device";
    case platform::OpenError::Busy:
      return "exists, in use by another program";
    case platform::OpenError::NoSuchDevice:
      return "missing";
    case platform::OpenError::Other:
      break;
  }
  return "exists, cannot be opened";
}

// What `write --port COMn` would meet on this device.
std::string ComPortState(const platform::ComPortInfo& info) {
  if (!info.present) return "missing";
  // Opening it to find out would leave this terminal raw.
  if (IsOwnTerminal(info.path)) return "exists, this program's own terminal";
  platform::OpenFailure failure;
  if (auto port = platform::SerialPort::Open(info.path, &failure)) {
    uint32_t lines = 0;
    const bool known = port->ModemStatus(lines);
    port->Close();
    return "exists, openable; " + ModemInputsText(known ? std::optional(lines) : std::nullopt);
  }
  return FailureState(failure);
}

std::vector<std::string> Matching(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(it->path().string());
  }
  // ttyS2 before ttyS10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// "FTDI FT232R USB UART (0403:6001), serial A50285BI": what tells two adapters apart.
// The names are the device's own bytes, so a crafted one cannot reach the terminal raw.
std::string AdapterText(const platform::UsbSerialInfo& usb) {
  std::string text;
  const auto add = [&text](std::string_view part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (!usb.vendor.empty()) add(usb.vendor);
  if (!usb.product.empty()) add(usb.product);
  if (!usb.vendor_id.empty()) {
    std::string ids = "(";
    ids += usb.vendor_id;
    ids += ':';
    ids += usb.product_id;
    ids += ')';
    add(ids);
  }
  if (usb.serial.empty()) {
    text += ", no serial number";
  } else {
    text += ", serial ";
    text += usb.serial;
  }
  return TerminalSafe(text);
}

// The ports Windows lists, each with whether it opens and how to name it to --port:
// COM9 and names other than COMn only in the device form.
void ListSystemPorts(Io& io) {
  std::vector<SystemPortRow> rows;
  for (const platform::SystemSerialPort& port : platform::ListSystemSerialPorts()) {
    SystemPortRow row{port.name, port.driver, port.name,
                      FailureState(platform::SerialPort::Probe(port.path))};
    if (!ComPortNumber(port.name) && !platform::IsDevicePath(port.name)) row.port = port.path;
    rows.push_back(std::move(row));
  }
  io.out << SystemPortsText(std::move(rows));
}

void ListDevices(Io& io) {
  io.out << "Serial devices:\n";
  int found = 0;
  int denied = 0;
  std::error_code error;
  const std::vector<std::string> by_id = Matching("/dev/serial/by-id", "");
  for (const std::string& link : by_id) {
    const fs::path target = fs::canonical(link, error);
    io.out << "  " << link;
    if (!error) io.out << " -> " << target.string();
    io.out << '\n';
    if (const auto usb = platform::LookUpUsbSerial(link)) {
      io.out << "      " << AdapterText(*usb) << '\n';
    }
    ++found;
  }
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    for (const std::string& path : Matching("/dev", prefix)) {
      switch (platform::SerialPort::Probe(path).reason) {
        case platform::OpenError::None:
          io.out << "  " << path << '\n';
          ++found;
          break;
        case platform::OpenError::NoPermission:
          // Built-in ports are always there; only adapters are worth a line each.
          if (std::string_view(prefix) != "ttyS") {
            io.out << "  " << path << "  " << kPermissionHint << '\n';
            ++found;
          }
          ++denied;
          break;
        default:
          break;
      }
    }
  }
  if (found == 0) io.out << "  none found\n";
  if (!by_id.empty()) {
    io.out << "A /dev/serial/by-id name stays the same in any USB socket, whatever else is\n"
              "plugged in: it is the name to map (tolvane-cli ports --map COM1=NAME).\n";
  }
  if (denied > 0) {
    io.out << denied << " device(s) could not be checked: " << kPermissionHint << '\n';
  }
}

int List(Io& io) {
  for (const platform::ComPortInfo& info : platform::ListComPorts(1, 8)) {
    io.out << ComPortLine(info.number, info.path, info.linked, ComPortState(info));
  }
  // Where COMn can be mapped, the devices worth mapping; elsewhere the system's list.
  if (platform::ComPortsMappable()) {
    ListDevices(io);
  } else {
    ListSystemPorts(io);
  }
  io.out.flush();
  return kExitOk;
}

int Map(const std::string& spec, Io& io) {
  const auto eq = spec.find('=');
  const int n = *ComPortNumber(spec.substr(0, eq));
  std::error_code error;
  // The link is read from its own folder, so it must point at an absolute path.
  const fs::path device = fs::absolute(spec.substr(eq + 1), error);
  const fs::path link = platform::ComPortLinkPath(n);
  fs::create_directories(link.parent_path(), error);
  const fs::file_status existing = fs::symlink_status(link, error);
  if (fs::exists(existing) && !fs::is_symlink(existing)) {
    io.err << "tolvane-cli: " << link.string() << " is not a link; leaving it alone\n";
    return kExitUsage;
  }
  if (fs::is_symlink(existing)) fs::remove(link, error);
  fs::create_symlink(device, link, error);
  if (error) {
    io.err << "tolvane-cli: cannot create " << link.string() << ": " << error.message() << '\n';
    return kExitUsage;
  }
  io.out << "COM" << n << " -> " << device.string() << "  (" << link.string() << ")\n";
  if (!fs::exists(device, error)) {
    io.err << "note: " << device.string() << " does not exist now\n";
  }
  return kExitOk;
}

int Unmap(const std::string& name, Io& io) {
  const int n = *ComPortNumber(name);
  const fs::path link = platform::ComPortLinkPath(n);
  std::error_code error;
  const fs::file_status existing = fs::symlink_status(link, error);
  if (!fs::exists(existing)) {
    io.out << "COM" << n << " was not mapped; it opens " << platform::ResolveComPort(n) << '\n';
    return kExitOk;
  }
  if (!fs::is_symlink(existing)) {
    io.err << "tolvane-cli: " << link.string() << " is not a link; leaving it alone\n";
    return kExitUsage;
  }
  if (!fs::remove(link, error) || error) {
    io.err << "tolvane-cli: cannot remove " << link.string() << ": " << error.message() << '\n';
    return kExitUsage;
  }
  io.out << "COM" << n << " unmapped; it opens " << platform::ResolveComPort(n) << '\n';
  return kExitOk;
}

}  // namespace

int RunPorts(const PortsArgs& args, Io& io) {
  if (args.map) return Map(*args.map, io);
  if (args.unmap) return Unmap(*args.unmap, io);
  return List(io);
}

}  // namespace tolvane::cli
