// The device form of a COM name, read the same on every OS.

#include "platform/port_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace tolvane::platform;

// One row of the table: label names the generated test, ok is what ParseComDeviceName must return,
// and number is checked only when ok is true.
struct NameCase {
  const char* label;
  const char* name;
  bool ok;
  int number;
};

// GoogleTest finds this overload by argument lookup and prints the label in failure output instead
// of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class ParseComDeviceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParseComDeviceNameTest, ReadsOnlyTheDeviceForm) {
  // Starting at -1, a value no row expects, means a parse that returns true without writing the
  // number still fails the check.
  int n = -1;
  EXPECT_EQ(ParseComDeviceName(GetParam().name, n), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(n, GetParam().number);
  }
}

// The rows accept only the exact device form followed by decimal digits; the last two rows hold
// numbers beyond 32 bits. The lambda turns each label into the test's name, so labels must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Names, ParseComDeviceNameTest,
                         ::testing::Values(NameCase{"Com1", "\\\\.\\COM1", true, 1},
                                           NameCase{"Com12", "\\\\.\\COM12", true, 12},
                                           NameCase{"NoNumber", "\\\\.\\COM", false, 0},
                                           NameCase{"TrailingLetter", "\\\\.\\COM1a", false, 0},
                                           NameCase{"BareCom", "COM1", false, 0},
                                           NameCase{"DevicePath", "/dev/ttyS0", false, 0},
                                           NameCase{"Overflow", "\\\\.\\COM99999999999", false, 0},
                                           // 2^32 + 1: a 32-bit sum would wrap to COM1.
                                           NameCase{"WrapsIn32Bits", "\\\\.\\COM4294967297", false,
                                                    0}),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
