#include "platform/usb_names.h"

#include <initializer_list>

namespace tolvane::platform {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The database writes a name's spaces and odd bytes as \xNN in its *_ENC values.
std::string DecodeEscapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const int high = HexDigit(text[i + 2]);
      const int low = HexDigit(text[i + 3]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first of `keys` that holds a non-blank value.
std::string First(const DeviceProperties& properties, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = properties.find(key);
    if (it == properties.end()) continue;
    std::string value =
        Trimmed(std::string(key).ends_with("_ENC") ? DecodeEscapes(it->second) : it->second);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

std::optional<UsbSerialInfo> UsbSerialInfoFromProperties(const DeviceProperties& properties) {
  const std::string bus = First(properties, {"ID_BUS"});
  const bool usb_attributes = properties.contains("usb:idVendor");
  if (bus != "usb" && !usb_attributes) return std::nullopt;

  // Newer udev names the USB keys ID_USB_*, older only ID_*; the attributes of the
  // USB device stand in when no udev daemon has filled the database.
  UsbSerialInfo info;
  info.vendor = First(properties, {"ID_USB_VENDOR_ENC", "ID_VENDOR_ENC", "usb:manufacturer",
                                   "ID_VENDOR_FROM_DATABASE", "ID_USB_VENDOR", "ID_VENDOR"});
  info.product = First(properties, {"ID_USB_MODEL_ENC", "ID_MODEL_ENC", "usb:product",
                                    "ID_MODEL_FROM_DATABASE", "ID_USB_MODEL", "ID_MODEL"});
  info.serial = First(properties, {"ID_USB_SERIAL_SHORT", "ID_SERIAL_SHORT", "usb:serial"});
  info.vendor_id = First(properties, {"ID_USB_VENDOR_ID", "ID_VENDOR_ID", "usb:idVendor"});
  info.product_id = First(properties, {"ID_USB_MODEL_ID", "ID_MODEL_ID", "usb:idProduct"});
  return info;
}

}  // namespace tolvane::platform
