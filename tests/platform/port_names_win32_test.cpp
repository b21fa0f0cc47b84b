// On Windows COM`n` is the system's own name: every number opens in the device form.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/port_names.h"

namespace {

using namespace tolvane::platform;

// opens is what DevicePathForName must give for name, and isPath is what IsDevicePath must say
// about that same name.
struct PathCase {
  const char* label;
  const char* name;
  const char* opens;
  bool isPath;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.label;
}

class WindowsDeviceNameTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowsDeviceNameTest, OpensTheDeviceForm) {
  EXPECT_EQ(DevicePathForName(GetParam().name), GetParam().opens);
  EXPECT_EQ(IsDevicePath(GetParam().name), GetParam().isPath);
}

// Going by the rows, a plain COM name with a number from 1 up gets the upper-case device form, yet
// IsDevicePath holds for a plain name only from COM10 on. COM0, a bare COM and a file name come
// back unchanged, and any name already in the device form counts as a path.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsDeviceNameTest,
    ::testing::Values(PathCase{"DeviceForm", "\\\\.\\COM3", "\\\\.\\COM3", true},
                      PathCase{"DeviceFormAboveNine", "\\\\.\\COM12", "\\\\.\\COM12", true},
                      PathCase{"PlainAboveNine", "COM10", "\\\\.\\COM10", true},
                      PathCase{"PlainLowerCase", "com12", "\\\\.\\COM12", true},
                      PathCase{"PlainNine", "COM9", "\\\\.\\COM9", false},
                      PathCase{"PlainZero", "COM0", "COM0", false},
                      PathCase{"PlainNoNumber", "COM", "COM", false},
                      PathCase{"OtherDevice", "\\\\.\\CNCA0", "\\\\.\\CNCA0", true},
                      PathCase{"FileName", "C:\\fw.mot", "C:\\fw.mot", false}),
    [](const auto& param) { return std::string(param.param.label); });

// No links exist here: number 0 resolves to an empty name, and ComPortLinkPath is empty.
// ListComPorts(7, 8) includes both ends, two ports each with its device-form path.
TEST(WindowsComPorts, AreTheSystemsOwnNamesWithoutLinks) {
  EXPECT_EQ(ResolveComPort(1), "\\\\.\\COM1");
  EXPECT_EQ(ResolveComPort(0), "");
  EXPECT_EQ(ComPortLinkPath(1), "");
  const auto ports = ListComPorts(7, 8);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, 7);
  EXPECT_EQ(ports[1].path, "\\\\.\\COM8");
  EXPECT_FALSE(ports[0].linked);
}

}  // namespace
