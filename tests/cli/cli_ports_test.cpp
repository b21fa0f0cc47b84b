// `ports`: the lines it prints, on any system, and the listing run on this one.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/ports_text.h"
#include "platform/port_names.h"
#include "platform/serial.h"

namespace tolvane::cli {
namespace {

// The device column, with " (mapped)" after a mapped device, is padded to 32 characters: the
// 8-character \\.\COM1 gets 24 spaces, and "/dev/ttyUSB0 (mapped)", 21 characters, gets 11.
TEST(ComPortLine, LinesUpTheStateAfterTheDevice) {
  EXPECT_EQ(ComPortLine(1, "\\\\.\\COM1", false, "exists, openable"),
            "COM1  \\\\.\\COM1" + std::string(24, ' ') + "exists, openable\n");
  EXPECT_EQ(ComPortLine(3, "/dev/ttyUSB0", true, "missing"),
            "COM3  /dev/ttyUSB0 (mapped)" + std::string(11, ' ') + "missing\n");
  // A long name still keeps a space before its state.
  const std::string longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  // The name is not padded and the column is not widened for it: the line reads "COM2  ", the
  // name, one space, the state.
  EXPECT_EQ(ComPortLine(2, longName, false, "missing"), "COM2  " + longName + " missing\n");
}

// The four inputs are named in a fixed order, CTS, DSR, DCD, RI, whatever the order of the bits in
// the mask.
TEST(ModemInputsText, NamesEachInputOnOrOff) {
  EXPECT_EQ(ModemInputsText(0u), "CTS off, DSR off, DCD off, RI off");
  EXPECT_EQ(ModemInputsText(platform::kModemCts | platform::kModemRi),
            "CTS on, DSR off, DCD off, RI on");
  // A set bit outside the four inputs, as 0x0100 here, changes nothing in the text.
  EXPECT_EQ(ModemInputsText(platform::kModemDsr | platform::kModemDcd | 0x0100),
            "CTS off, DSR on, DCD on, RI off");
  // No value at all is not the same as a mask of zero: it gives its own text rather than four
  // offs.
  EXPECT_EQ(ModemInputsText(std::nullopt), "no modem inputs");
}

// One listing case: the label names the generated test, and the rows may come in any order, since
// the listing sorts them.
struct ListCase {
  const char* label;
  std::vector<SystemPortRow> rows;
  std::string body;  // the lines after the heading
};

// Lets gtest show only the label when a case fails, instead of the bytes of the whole struct.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.label;
}

class SystemPortsTextTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(SystemPortsTextTest, ListsThePorts) {
  // Every listing starts with the same heading, so each case states only the lines after it.
  EXPECT_EQ(SystemPortsText(GetParam().rows),
            "Ports Windows knows (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM):\n" + GetParam().body);
}

// Columns: the name padded to 5 characters plus two spaces, the device padded to 24, then the
// state. "(--port ...)" follows only when the open form differs from the name. COM names sort by
// number, so COM2 comes before COM10, and other names come after. Padding counts code points, not
// bytes: \Device\ポート is 11 code points but 17 UTF-8 bytes, and gets 13 spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemPortsTextTest,
    ::testing::Values(
        ListCase{"Empty", {}, "  none listed\n"},
        ListCase{"ByNumberThenOtherNames",
                 {{"COM10", "\\Device\\Serial9", "COM10", "missing"},
                  {"CNCA0", "\\Device\\com0com10", "\\\\.\\CNCA0", "exists, openable"},
                  {"COM2", "\\Device\\Serial1", "COM2", "exists, openable"}},
                 "  COM2   \\Device\\Serial1         exists, openable\n"
                 "  COM10  \\Device\\Serial9         missing\n"
                 "  CNCA0  \\Device\\com0com10       exists, openable (--port \\\\.\\CNCA0)\n"},
        ListCase{"NineOnlyInTheDeviceForm",
                 {{"COM9", "\\Device\\VCP0", "\\\\.\\COM9", "exists, in use by another program"}},
                 "  COM9   \\Device\\VCP0            exists, in use by another program "
                 "(--port \\\\.\\COM9)\n"},
        // A driver's names are its own text: no escape sequence reaches the terminal.
        ListCase{"ControlCharactersWrittenOut",
                 {{"COM4\x1b]0;x\x07", "\\Device\\\x1b[2J", "\\\\.\\COM4\x1b]0;x\x07", "missing"}},
                 "  COM4\\x1B]0;x\\x07 \\Device\\\\x1B[2J" + std::string(9, ' ') +
                     "missing (--port \\\\.\\COM4\\x1B]0;x\\x07)\n"},
        ListCase{"UnicodeKept",
                 {{"COM5", "\\Device\\ポート", "COM5", "missing"}},
                 "  COM5   \\Device\\ポート" + std::string(13, ' ') + "missing\n"}),
    [](const ::testing::TestParamInfo<ListCase>& param) { return std::string(param.param.label); });

// Runs the command line in-process: the program name is put in front as argv[0], stdout and stderr
// are caught in string streams, and a default Terminal is passed.
int RunMain(std::vector<const char*> args, std::string& out, std::string& err) {
  args.insert(args.begin(), "tolvane-cli");
  std::ostringstream o;
  std::ostringstream e;
  Io io{o, e, Terminal{}};
  const int status = Main(static_cast<int>(args.size()), args.data(), io);
  out = o.str();
  err = e.str();
  return status;
}

// Whatever this machine has (under Wine the registry may list nothing, or the ports
// a prefix has mapped), the listing ends well with every COM name in order.
TEST(PortsCommand, ListsComOneToEightThenTheOtherPorts) {
  std::string out;
  std::string err;
  ASSERT_EQ(RunMain({"ports"}, out, err), kExitOk) << err;
  std::istringstream lines(out);
  std::string line;
  for (int n = 1; n <= 8; ++n) {
    ASSERT_TRUE(std::getline(lines, line)) << out;
    // The two spaces after the number keep COM1 from matching a COM10 to COM19 line.
    EXPECT_EQ(line.rfind("COM" + std::to_string(n) + "  ", 0), 0u) << line;
  }
  ASSERT_TRUE(std::getline(lines, line)) << out;
  // The line after the eighth names the listing that follows, which depends on whether COM names
  // can be mapped on this platform.
  EXPECT_EQ(line, platform::ComPortsMappable()
                      ? "Serial devices:"
                      : "Ports Windows knows (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM):");
}

TEST(PortsCommand, MappingIsRefusedWhereComNamesAreTheSystems) {
  // Runs only where COM names cannot be mapped; elsewhere these options are ordinary commands.
  if (platform::ComPortsMappable()) GTEST_SKIP() << "COM names map to devices here";
  // Both the --map form and the --unmap form must end with a usage exit, the explanation on stderr
  // and nothing on stdout.
  for (const char* option : {"--map=COM3=\\\\.\\COM12", "--unmap=COM3"}) {
    std::string out;
    std::string err;
    EXPECT_EQ(RunMain({"ports", option}, out, err), kExitUsage);
    EXPECT_NE(err.find("is for Linux: on Windows COMn is the system's own port"), std::string::npos)
        << err;
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace tolvane::cli
