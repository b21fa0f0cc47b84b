// The Win32 serial port without a serial device: the line record in the driver
// control block, and opening what is not there.

#include "platform/serial_win32.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/serial.h"
#include "temp_dir.h"

namespace {

using namespace tolvane::platform;

// settings is the input; every field after it is the value the DCB must hold afterwards, in the
// driver's own units and constants.
struct DcbCase {
  const char* name;
  LineSettings settings;
  DWORD baud;
  BYTE byteSize, parity, stopBits;
  DWORD parityCheck, ctsFlow, dsrFlow, dsrSensitivity, dtrControl, rtsControl;
  DWORD outX, inX, txContinueOnXoff;
  WORD xonLim, xoffLim;
  char xonChar, xoffChar;
};

void PrintTo(const DcbCase& c, std::ostream* os) {
  *os << c.name;
}

// Defaults give no XON/XOFF limits and the characters 17 and 19. The brace order must follow the
// declaration of LineSettings: rate, flags, the two limits, bits, parity, stop, then the two
// characters.
LineSettings Line(uint32_t baud, uint32_t flags, uint8_t bits, uint8_t parity, uint8_t stop,
                  uint16_t xonLim = 0, uint16_t xoffLim = 0, char xon = 17, char xoff = 19) {
  return LineSettings{baud, flags, xonLim, xoffLim, bits, parity, stop, xon, xoff};
}

constexpr uint32_t kBin = kLineBinary;

class DcbTest : public ::testing::TestWithParam<DcbCase> {};

// The record's numbers are the driver's own: each field lands where Windows reads it.
TEST_P(DcbTest, EveryFieldReachesTheDriverBlock) {
  const DcbCase& c = GetParam();
  // The block starts zeroed with DCBlength set, as a driver call would return it.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.EofChar = 26;  // a field the record does not have stays as the driver gave it
  ToDcb(c.settings, dcb);
  // ToDcb must leave DCBlength as it was.
  EXPECT_EQ(dcb.DCBlength, sizeof dcb);
  EXPECT_EQ(dcb.EofChar, 26);
  EXPECT_EQ(dcb.BaudRate, c.baud);
  // Every row passes kBin, so fBinary is 1 throughout.
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.ByteSize, c.byteSize);
  EXPECT_EQ(dcb.Parity, c.parity);
  EXPECT_EQ(dcb.StopBits, c.stopBits);
  EXPECT_EQ(dcb.fParity, c.parityCheck);
  EXPECT_EQ(dcb.fOutxCtsFlow, c.ctsFlow);
  EXPECT_EQ(dcb.fOutxDsrFlow, c.dsrFlow);
  EXPECT_EQ(dcb.fDsrSensitivity, c.dsrSensitivity);
  EXPECT_EQ(dcb.fDtrControl, c.dtrControl);
  EXPECT_EQ(dcb.fRtsControl, c.rtsControl);
  EXPECT_EQ(dcb.fOutX, c.outX);
  EXPECT_EQ(dcb.fInX, c.inX);
  EXPECT_EQ(dcb.fTXContinueOnXoff, c.txContinueOnXoff);
  EXPECT_EQ(dcb.XonLim, c.xonLim);
  EXPECT_EQ(dcb.XoffLim, c.xoffLim);
  EXPECT_EQ(dcb.XonChar, c.xonChar);
  EXPECT_EQ(dcb.XoffChar, c.xoffChar);
}

TEST_P(DcbTest, ReadBackGivesTheSameRecord) {
  const LineSettings& s = GetParam().settings;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ToDcb(s, dcb);
  LineSettings back;
  // Flags starts with every bit set, so FromDcb must overwrite the whole field and not only add
  // bits to it.
  back.Flags = 0xFFFF;
  FromDcb(dcb, back);
  EXPECT_EQ(back.BaudRate, s.BaudRate);
  EXPECT_EQ(back.Flags, s.Flags);
  EXPECT_EQ(back.XonLim, s.XonLim);
  EXPECT_EQ(back.XoffLim, s.XoffLim);
  EXPECT_EQ(back.ByteSize, s.ByteSize);
  EXPECT_EQ(back.Parity, s.Parity);
  EXPECT_EQ(back.StopBits, s.StopBits);
  EXPECT_EQ(back.XonChar, s.XonChar);
  EXPECT_EQ(back.XoffChar, s.XoffChar);
}

// What the Linux layer has to refuse (1.5 stop bits, DTR/DSR flow, CTS without the
// RTS handshake, the XON/XOFF limits) is the driver's own here.
INSTANTIATE_TEST_SUITE_P(
    Lines, DcbTest,
    ::testing::Values(
        DcbCase{"BootMode19200TwoStopBits",
                Line(19200, kBin | kLineDtrEnable | kLineRtsEnable, 8, 0, 2), 19200, 8, NOPARITY,
                TWOSTOPBITS, 0, 0, 0, 0, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, 0, 0, 0, 0, 0, 17,
                19},
        DcbCase{"Write115200OneStopBit", Line(115200, kBin, 8, 0, 0), 115200, 8, NOPARITY,
                ONESTOPBIT, 0, 0, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0, 0, 0, 0, 17,
                19},
        DcbCase{"SevenEvenOneAndAHalfStopBits", Line(4800, kBin | kLineParityCheck, 7, 2, 1), 4800,
                7, EVENPARITY, ONE5STOPBITS, 1, 0, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE,
                0, 0, 0, 0, 0, 17, 19},
        DcbCase{"OddParityUnchecked", Line(9600, kBin, 8, 1, 0), 9600, 8, ODDPARITY, ONESTOPBIT, 0,
                0, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0, 0, 0, 0, 17, 19},
        DcbCase{
            "DtrDsrHandshake",
            Line(38400, kBin | kLineOutxDsrFlow | kLineDsrSensitivity | kLineDtrHandshake, 8, 0, 0),
            38400, 8, NOPARITY, ONESTOPBIT, 0, 0, 1, 1, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_DISABLE,
            0, 0, 0, 0, 0, 17, 19},
        DcbCase{"CtsWithoutRtsHandshake",
                Line(57600, kBin | kLineOutxCtsFlow | kLineRtsEnable, 8, 0, 0), 57600, 8, NOPARITY,
                ONESTOPBIT, 0, 1, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, 0, 0, 0, 0, 0, 17,
                19},
        DcbCase{"RtsCtsHandshake",
                Line(115200, kBin | kLineOutxCtsFlow | kLineRtsHandshake, 8, 0, 0), 115200, 8,
                NOPARITY, ONESTOPBIT, 0, 1, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_HANDSHAKE, 0, 0,
                0, 0, 0, 17, 19},
        DcbCase{"RtsToggleForHalfDuplex", Line(19200, kBin | kLineRtsToggle, 8, 0, 2), 19200, 8,
                NOPARITY, TWOSTOPBITS, 0, 0, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_TOGGLE, 0, 0, 0,
                0, 0, 17, 19},
        DcbCase{"XonXoffWithLimits",
                Line(9600, kBin | kLineOutX | kLineInX | kLineTxContinueOnXoff, 8, 0, 0, 1536, 1536,
                     0x11, 0x13),
                9600, 8, NOPARITY, ONESTOPBIT, 0, 0, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE,
                1, 1, 1, 1536, 1536, 0x11, 0x13},
        DcbCase{"OtherFlowCharacters",
                Line(9600, kBin | kLineOutX, 8, 0, 0, 100, 4000, 'A', static_cast<char>(0xFE)),
                9600, 8, NOPARITY, ONESTOPBIT, 0, 0, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE,
                1, 0, 0, 100, 4000, 'A', static_cast<char>(0xFE)}),
    [](const auto& param) { return std::string(param.param.name); });

struct ErrorCase {
  const char* name;
  DWORD error;
  OpenError reason;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// A port another program holds answers "access denied" on Windows: busy, not a
// question of permission.
TEST_P(OpenErrorTest, SystemErrorGivesItsReason) {
  // OpenErrorOf turns a Win32 error code into a reason: a missing file or path means no such
  // device, access denied and sharing violations mean busy, not-supported and invalid-function
  // errors mean not serial, and anything else is Other.
  EXPECT_EQ(OpenErrorOf(GetParam().error), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, OpenErrorTest,
    ::testing::Values(ErrorCase{"FileNotFound", ERROR_FILE_NOT_FOUND, OpenError::NoSuchDevice},
                      ErrorCase{"PathNotFound", ERROR_PATH_NOT_FOUND, OpenError::NoSuchDevice},
                      ErrorCase{"AccessDenied", ERROR_ACCESS_DENIED, OpenError::Busy},
                      ErrorCase{"SharingViolation", ERROR_SHARING_VIOLATION, OpenError::Busy},
                      ErrorCase{"NotSupported", ERROR_NOT_SUPPORTED, OpenError::NotSerial},
                      ErrorCase{"InvalidFunction", ERROR_INVALID_FUNCTION, OpenError::NotSerial},
                      ErrorCase{"GeneralFailure", ERROR_GEN_FAILURE, OpenError::Other}),
    [](const auto& param) { return std::string(param.param.name); });

struct MissingCase {
  const char* name;
  const char* device;  // null: a plain file of the test's
  OpenError reason;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenWithoutDeviceTest : public ::testing::TestWithParam<MissingCase> {
 protected:
  std::string Device() const {
    const char* device = GetParam().device;
    // A null device means a plain file written to the test's temporary directory.
    return device != nullptr ? device : dir.Write("not-a-port", "x");
  }
  tolvane::test::TempDir dir{"serial-win32"};
};

// No COM port this high exists, in Wine's prefix or on a test machine; a plain
// file opens but is no serial device.
TEST_P(OpenWithoutDeviceTest, OpenAndProbeSayWhyWithTheSystemsOwnWords) {
  const std::string device = Device();
  OpenFailure failure;
  // Open and Probe must each fail with the case's reason and carry non-empty text, so both calls
  // agree on why.
  EXPECT_EQ(SerialPort::Open(device, &failure), nullptr);
  EXPECT_EQ(failure.reason, GetParam().reason);
  EXPECT_FALSE(failure.text.empty());
  const OpenFailure probed = SerialPort::Probe(device);
  EXPECT_EQ(probed.reason, GetParam().reason);
  EXPECT_FALSE(probed.text.empty());
}

// The plain and device forms of a high COM number and an unknown device name count as no such
// device, like the empty name; only the plain file counts as not serial.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenWithoutDeviceTest,
    ::testing::Values(MissingCase{"PlainComName", "COM231", OpenError::NoSuchDevice},
                      MissingCase{"DeviceForm", "\\\\.\\COM232", OpenError::NoSuchDevice},
                      MissingCase{"OtherDevice", "\\\\.\\NoSuchPort7", OpenError::NoSuchDevice},
                      MissingCase{"EmptyName", "", OpenError::NoSuchDevice},
                      MissingCase{"PlainFile", nullptr, OpenError::NotSerial}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
