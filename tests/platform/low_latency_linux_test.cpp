// The port asks a Linux driver for low latency at open and puts the flag back at
// close; a driver that has no such flag or refuses it still gives a working port.

#include "platform/low_latency_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <ostream>
#include <vector>

#include "platform/serial.h"
#include "pty_pair.h"

namespace {

using namespace tolvane::platform;
using tolvane::test::PtyPair;

// The flags field of serial_struct is an int, so the driver constants are compared as ints.
constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
// Flags of the driver's own that must survive the change.
constexpr int kOtherFlags = static_cast<int>(ASYNC_SKIP_TEST | ASYNC_SPD_HI);

// Keeps takes each flag write, Refuses fails each write with EPERM, and Lacks fails every call
// with ENOTTY, as a device without the record does.
enum class Driver { Keeps, Refuses, Lacks };

// A driver's serial-info record in place of the device's.
class FakeDriver {
 public:
  // Routes every serial-info call the port makes to Call instead of the device; the destructor
  // removes the hook, and copying is deleted because the hook holds this.
  FakeDriver(Driver driver, int flags) : driver_(driver), flags_(flags) {
    linux_serial::SetSerialInfoCallForTests([this](int fd, unsigned long request, void* info) {
      return Call(fd, request, *static_cast<serial_struct*>(info));
    });
  }
  ~FakeDriver() { linux_serial::SetSerialInfoCallForTests(nullptr); }
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  int Flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
  }
  std::vector<int> Sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  std::vector<int> Fds() const {
    std::lock_guard lock(mutex_);
    return fds_;
  }

 private:
  // Each call logs its descriptor; a read hands out a fresh record carrying the current flags and
  // a baud_base, and a write is logged and then kept only if that baud_base came back unchanged.
  int Call(int fd, unsigned long request, serial_struct& info) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
    if (driver_ == Driver::Lacks) {
      errno = ENOTTY;
      return -1;
    }
    if (request == TIOCGSERIAL) {
      info = serial_struct{};
      info.flags = flags_;
      info.baud_base = 24000000;
      return 0;
    }
    sets_.push_back(info.flags);
    // A record the port wrote without reading it first would lack the baud_base and be refused, so
    // the port must read, change the flag and write back the whole record.
    if (driver_ == Driver::Refuses || info.baud_base != 24000000) {
      errno = EPERM;
      return -1;
    }
    flags_ = info.flags;
    return 0;
  }

  const Driver driver_;
  mutable std::mutex mutex_;
  int flags_;
  std::vector<int> sets_;
  std::vector<int> fds_;
};

struct LatencyCase {
  const char* name;
  Driver driver;
  int flagsBefore;
  int flagsWhileOpen;
  // Each write is recorded even when the driver refuses it.
  std::vector<int> setsAtOpen;   // flags written by the open
  std::vector<int> setsAtClose;  // and by the close after it
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
  *os << c.name;
}

class LowLatencyTest : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LowLatencyTest, IsAskedForAtOpenAndPutBackAtClose) {
  const LatencyCase& c = GetParam();
  PtyPair pty;
  FakeDriver driver(c.driver, c.flagsBefore);

  auto port = SerialPort::Open(pty.SlavePath());
  ASSERT_TRUE(port) << "the port must open whatever the driver says";
  EXPECT_EQ(driver.Flags(), c.flagsWhileOpen);
  EXPECT_EQ(driver.Sets(), c.setsAtOpen);
  // Every call the driver saw used the port's own descriptor.
  for (const int fd : driver.Fds()) EXPECT_EQ(static_cast<uint32_t>(fd), port->Handle());

  // The port works as before.
  WriteRequest request;
  uint32_t written = 0;
  EXPECT_EQ(port->WriteStart("\x55", 1, request, written), IoStatus::Done);
  EXPECT_EQ(pty.Receive(1, 5000), std::vector<uint8_t>{0x55});

  // The writes expected in all are the open's followed by the close's.
  std::vector<int> sets = c.setsAtOpen;
  sets.insert(sets.end(), c.setsAtClose.begin(), c.setsAtClose.end());
  port->Close();
  // In every case the close leaves the flags as they were before the open.
  EXPECT_EQ(driver.Flags(), c.flagsBefore);
  EXPECT_EQ(driver.Sets(), sets);
  port->Close();
  // Nothing more is asked of the driver by a second Close.
  EXPECT_EQ(driver.Sets(), sets) << "a second Close asks nothing";
}

// FlagOff sets the bit at open and clears it at close; FlagAlreadyOn writes nothing either way;
// DriverRefuses tries once and has nothing to put back; DriverLacksTheRecord fails the read, so no
// write follows.
INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyTest,
    ::testing::Values(LatencyCase{"FlagOff",
                                  Driver::Keeps,
                                  kOtherFlags,
                                  kOtherFlags | kLowLatency,
                                  {kOtherFlags | kLowLatency},
                                  {kOtherFlags}},
                      LatencyCase{"FlagAlreadyOn",
                                  Driver::Keeps,
                                  kOtherFlags | kLowLatency,
                                  kOtherFlags | kLowLatency,
                                  {},
                                  {}},
                      LatencyCase{"DriverRefuses",
                                  Driver::Refuses,
                                  kOtherFlags,
                                  kOtherFlags,
                                  {kOtherFlags | kLowLatency},
                                  {}},
                      LatencyCase{
                          "DriverLacksTheRecord", Driver::Lacks, kOtherFlags, kOtherFlags, {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// The real thing: a pseudo-terminal has no serial-info record, and opens all the same.
TEST(LowLatencyOnAPseudoTerminal, IsNotThereAndThePortStillOpens) {
  PtyPair pty;
  const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  serial_struct info{};
  // A real pseudo-terminal fails the serial-info read.
  EXPECT_NE(ioctl(fd, TIOCGSERIAL, &info), 0);
  close(fd);

  auto port = SerialPort::Open(pty.SlavePath());
  ASSERT_TRUE(port);
  port->Close();
  // The close released the device, so it opens a second time.
  EXPECT_NE(SerialPort::Open(pty.SlavePath()), nullptr);
}

}  // namespace
