#pragma once

// Which USB serial adapter a device is, so a user can tell two of them apart.

#include <map>
#include <optional>
#include <string>

namespace tolvane::platform {

struct UsbSerialInfo {
  std::string vendor;  // as the adapter names itself, else the USB ID database's name
  std::string product;
  std::string serial;     // empty when the adapter has no serial number
  std::string vendor_id;  // four hex digits, e.g. "0403"
  std::string product_id;
};

// A device's description in the system's device database: its properties
// ("ID_BUS", "ID_VENDOR_ENC", "ID_SERIAL_SHORT", ...) and, under "usb:" + name,
// the attributes of the USB device it belongs to ("usb:manufacturer",
// "usb:product", "usb:serial", "usb:idVendor", "usb:idProduct").
using DeviceProperties = std::map<std::string, std::string>;

// The adapter a description tells of; nothing when it is no USB device.
std::optional<UsbSerialInfo> UsbSerialInfoFromProperties(const DeviceProperties& properties);

// The adapter behind the serial device at `path` (a /dev/serial/by-id link or the
// device itself); nothing for a built-in port, a pseudo-terminal, a path that is
// no device, or when the system keeps no device database.
std::optional<UsbSerialInfo> LookUpUsbSerial(const std::string& path);

}  // namespace tolvane::platform
