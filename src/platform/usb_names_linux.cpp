// The adapter's names from udev: the tty device's properties, and the attributes of
// the USB device above it, which sysfs shows even where no udev daemon runs.

#include <libudev.h>
#include <sys/stat.h>

#include <memory>

#include "platform/usb_names.h"

namespace tolvane::platform {

namespace {

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

}  // namespace

std::optional<UsbSerialInfo> LookUpUsbSerial(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  std::unique_ptr<udev, UdevUnref> context(udev_new());
  if (!context) return std::nullopt;
  std::unique_ptr<udev_device, UdevUnref> device(
      udev_device_new_from_devnum(context.get(), 'c', st.st_rdev));
  if (!device) return std::nullopt;

  DeviceProperties properties;
  for (udev_list_entry* entry = udev_device_get_properties_list_entry(device.get()); entry;
       entry = udev_list_entry_get_next(entry)) {
    const char* value = udev_list_entry_get_value(entry);
    properties[udev_list_entry_get_name(entry)] = value ? value : "";
  }
  // Owned by `device`.
  if (udev_device* usb =
          udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device")) {
    for (const char* name : {"manufacturer", "product", "serial", "idVendor", "idProduct"}) {
      if (const char* value = udev_device_get_sysattr_value(usb, name)) {
        properties[std::string("usb:") + name] = value;
      }
    }
  }
  return UsbSerialInfoFromProperties(properties);
}

}  // namespace tolvane::platform
