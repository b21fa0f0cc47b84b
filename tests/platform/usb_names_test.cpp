// A USB serial adapter's names come from its recorded device description, as udev
// keeps it (`udevadm info --query=property`), or from the USB device's attributes
// alone where no udev daemon has filled the database.

#include "platform/usb_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace {

using tolvane::platform::DeviceProperties;
using tolvane::platform::LookUpUsbSerial;
using tolvane::platform::UsbSerialInfoFromProperties;

// "KEY=value" lines, as udevadm prints them.
DeviceProperties Parse(const std::string& text) {
  DeviceProperties properties;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) properties[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return properties;
}

struct Recorded {
  const char* name;
  const char* description;
  const char* vendor;
  const char* product;
  const char* serial;
  const char* ids;  // vendor_id:product_id
};

void PrintTo(const Recorded& r, std::ostream* os) {
  *os << r.name;
}

class UsbNamesTest : public testing::TestWithParam<Recorded> {};

TEST_P(UsbNamesTest, NamesTheAdapter) {
  const Recorded& r = GetParam();
  const auto info = UsbSerialInfoFromProperties(Parse(r.description));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->vendor, r.vendor);
  EXPECT_EQ(info->product, r.product);
  EXPECT_EQ(info->serial, r.serial);
  EXPECT_EQ(info->vendor_id + ":" + info->product_id, r.ids);
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, UsbNamesTest,
    testing::Values(
        // Debian 12's udev: ID_* keys, the names also in the USB ID database.
        Recorded{"Ftdi",
                 R"(DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0
DEVNAME=/dev/ttyUSB0
MAJOR=188
MINOR=0
SUBSYSTEM=tty
ID_BUS=usb
ID_VENDOR_ID=0403
ID_MODEL_ID=6001
ID_PCI_CLASS_FROM_DATABASE=Serial bus controller
ID_VENDOR_FROM_DATABASE=Future Technology Devices International, Ltd
ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC
ID_VENDOR=FTDI
ID_VENDOR_ENC=FTDI
ID_MODEL=FT232R_USB_UART
ID_MODEL_ENC=FT232R\x20USB\x20UART
ID_REVISION=0600
ID_SERIAL=FTDI_FT232R_USB_UART_A50285BI
ID_SERIAL_SHORT=A50285BI
ID_TYPE=generic
ID_USB_INTERFACES=:ffffff:
ID_USB_INTERFACE_NUM=00
ID_USB_DRIVER=ftdi_sio
ID_PATH=pci-0000:00:14.0-usb-0:2:1.0
DEVLINKS=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0
)",
                 "FTDI", "FT232R USB UART", "A50285BI", "0403:6001"},
        // A CH340 reports no vendor string and no serial number: the database names it.
        Recorded{"Ch340WithoutSerial",
                 R"(DEVNAME=/dev/ttyUSB1
SUBSYSTEM=tty
ID_BUS=usb
ID_VENDOR_ID=1a86
ID_MODEL_ID=7523
ID_VENDOR_FROM_DATABASE=QinHeng Electronics
ID_MODEL_FROM_DATABASE=CH340 serial converter
ID_VENDOR=1a86
ID_VENDOR_ENC=
ID_MODEL=USB_Serial
ID_MODEL_ENC=USB\x20Serial
ID_SERIAL=1a86_USB_Serial
ID_USB_DRIVER=ch341
)",
                 "QinHeng Electronics", "USB Serial", "", "1a86:7523"},
        // Newer udev adds ID_USB_* keys, which win over the generic ones.
        Recorded{"CdcAcmNewerUdev",
                 R"(DEVNAME=/dev/ttyACM0
SUBSYSTEM=tty
ID_BUS=usb
ID_USB_VENDOR_ID=2e8a
ID_USB_MODEL_ID=000a
ID_USB_VENDOR=Raspberry_Pi
ID_USB_VENDOR_ENC=Raspberry\x20Pi
ID_USB_MODEL=Pico
ID_USB_MODEL_ENC=Pico
ID_USB_SERIAL_SHORT=E660583883265027
ID_VENDOR_ID=2e8a
ID_MODEL_ID=000a
ID_VENDOR=Raspberry_Pi
ID_MODEL=Pico
ID_SERIAL_SHORT=E660583883265027
ID_USB_DRIVER=cdc_acm
)",
                 "Raspberry Pi", "Pico", "E660583883265027", "2e8a:000a"},
        // A container without udevd: the tty has no ID_* keys, sysfs still has the
        // USB device's attributes.
        Recorded{"AttributesOnly",
                 R"(DEVNAME=/dev/ttyUSB0
SUBSYSTEM=tty
usb:manufacturer=Prolific Technology Inc. 
usb:product=USB-Serial Controller D
usb:idVendor=067b
usb:idProduct=2303
)",
                 "Prolific Technology Inc.", "USB-Serial Controller D", "", "067b:2303"}),
    [](const testing::TestParamInfo<Recorded>& p) { return std::string(p.param.name); });

TEST(UsbNames, BuiltInPortIsNoAdapter) {
  EXPECT_FALSE(UsbSerialInfoFromProperties(Parse(R"(DEVPATH=/devices/platform/serial8250/tty/ttyS0
DEVNAME=/dev/ttyS0
SUBSYSTEM=tty
ID_PATH=platform-serial8250
)"))
                   .has_value());
}

TEST(UsbNames, PathThatIsNoDeviceFindsNothing) {
  EXPECT_FALSE(LookUpUsbSerial("/nonexistent/ttyUSB9").has_value());
  EXPECT_FALSE(LookUpUsbSerial("/").has_value());
}

}  // namespace
