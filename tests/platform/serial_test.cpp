/*
 * Checks the Linux serial port against a pseudo-terminal pair, opening the slave side as the port
 * and using the master side as the far end that sends, receives, reads the line settings or hangs
 * up. The tests cover opening (raw mode, the exclusive claim, failure reasons, probing and
 * COM-name links), how a LineSettings record reaches termios and which records are refused, and
 * event waits that must sleep, not spin, and must end on a mask change, on Close or on a hang-up.
 * Further tests cover reads and writes under time-outs and purges, and the line error bits taken
 * from counter differences. WaitRounds counts how often a wait looked at the device and is what
 * proves the sleeping. While one call blocks, a second thread using SleepMs sets the event, purges
 * or closes the port.
 */
#include "platform/serial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/serial_linux.h"
#include "platform/tick.h"
#include "pty_pair.h"
#include "temp_dir.h"

namespace {

using namespace tolvane::platform;
using tolvane::platform::linux_serial::LineCounters;
using tolvane::platform::linux_serial::LineErrorBits;
using tolvane::test::ComPortLinks;
using tolvane::test::PtyPair;

// Every test gets a fresh pseudo-terminal pair and a port already open on its slave side; the
// ASSERT in SetUp ends the test when the open fails.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = SerialPort::Open(pty.SlavePath());
    ASSERT_TRUE(port);
  }

  // Fills the far end's input until the device takes no more.
  uint32_t FillLine(std::vector<uint8_t>& data) {
    // 256 KiB is chosen to be more than the pseudo-terminal buffers, so the write cannot finish at
    // once; the EXPECT checks that it went Pending.
    data.assign(256 * 1024, 0x5A);
    WriteRequest request;
    uint32_t written = 0;
    EXPECT_EQ(port->WriteStart(data.data(), static_cast<uint32_t>(data.size()), request, written),
              IoStatus::Pending);
    // The request is kept in the fixture so a later WriteWait or purge can act on it, and the
    // returned count is what went out before the line filled.
    pending = std::move(request);
    return written;
  }

  // Members are destroyed in reverse order, so the port is gone before the pseudo-terminal it
  // uses.
  PtyPair pty;
  std::shared_ptr<SerialPort> port;
  WriteRequest pending;
};

// A second Open in the same process must fail, and so must one in a forked child, which exits with
// 0 only when its Open returned null; after Close the port opens again.
TEST_F(SerialPortTest, OpensInRawModeAndExclusively) {
  EXPECT_TRUE(pty.SlaveLine().raw);
  EXPECT_EQ(SerialPort::Open(pty.SlavePath()), nullptr);

  const pid_t child = fork();
  // _exit leaves the child without running the copied process's destructors and exit handlers,
  // GoogleTest's included.
  if (child == 0) _exit(SerialPort::Open(pty.SlavePath()) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process opened the port too";

  port->Close();
  EXPECT_FALSE(port->IsOpen());
  EXPECT_NE(SerialPort::Open(pty.SlavePath()), nullptr);
}

TEST(SerialPortOpen, RefusesWhatIsNoSerialDevice) {
  EXPECT_EQ(SerialPort::Open("/nonexistent/tty"), nullptr);
  EXPECT_EQ(SerialPort::Open(""), nullptr);
  const tolvane::test::TempDir dir("serial");
  EXPECT_EQ(SerialPort::Open(dir.Write("not-a-tty", "x")), nullptr);
}

// Why a device does not open, and what a probe that claims nothing finds there.
struct FailureCase {
  // name both labels the test and picks the device that Device builds for it.
  const char* name;
  OpenError reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  // The device of each case, made on the spot.
  std::string Device() {
    // Every name not matched below, in this table only NoPermission, falls through to a file with
    // all permission bits removed.
    const std::string name = GetParam().name;
    if (name == "Missing") return "/nonexistent/tty";
    if (name == "EmptyName") return "";
    if (name == "PlainFile") return dir.Write("not-a-tty", "x");
    if (name == "Claimed") {
      // holder keeps this first open for the whole test, so the Open under test meets a device
      // that is already claimed.
      holder = SerialPort::Open(pty.SlavePath());
      return pty.SlavePath();
    }
    const std::string locked = dir.Write("locked-tty", "x");
    chmod(locked.c_str(), 0);
    return locked;
  }

  tolvane::test::TempDir dir{"serial"};
  PtyPair pty;
  std::shared_ptr<SerialPort> holder;
};

TEST_P(OpenFailureTest, OpenSaysWhyWithTheSystemsOwnWords) {
  // Root is not stopped by file modes, so the NoPermission case cannot fail the way it expects.
  if (GetParam().reason == OpenError::NoPermission && geteuid() == 0) {
    GTEST_SKIP() << "root opens whatever its mode says";
  }
  const std::string device = Device();
  OpenFailure failure;
  EXPECT_EQ(SerialPort::Open(device, &failure), nullptr);
  EXPECT_EQ(failure.reason, GetParam().reason);
  // Each failure also carries the system's own message text, which must not be empty.
  EXPECT_FALSE(failure.text.empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, OpenFailureTest,
                         ::testing::Values(FailureCase{"Missing", OpenError::NoSuchDevice},
                                           FailureCase{"EmptyName", OpenError::NoSuchDevice},
                                           FailureCase{"PlainFile", OpenError::NotSerial},
                                           FailureCase{"Claimed", OpenError::Busy},
                                           FailureCase{"NoPermission", OpenError::NoPermission}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SerialPortOpen, AGoodOpenLeavesNoReason) {
  PtyPair pty;
  // The record starts with stale values so the test shows that a successful Open clears both the
  // reason and the text.
  OpenFailure failure{OpenError::Other, "stale"};
  EXPECT_NE(SerialPort::Open(pty.SlavePath(), &failure), nullptr);
  EXPECT_EQ(failure.reason, OpenError::None);
  EXPECT_EQ(failure.text, "");
}

TEST(SerialPortProbe, TellsASerialDeviceFromTheRestWithoutTouchingIt) {
  PtyPair pty;
  const PtyPair::Line before = pty.SlaveLine();
  // Probe reports the reason an open would fail with, here None, and the raw flag compared next
  // shows it left the line settings alone.
  EXPECT_EQ(SerialPort::Probe(pty.SlavePath()).reason, OpenError::None);
  EXPECT_EQ(pty.SlaveLine().raw, before.raw) << "the probe changed the line";
  // Not claimed either: the port still opens.
  EXPECT_NE(SerialPort::Open(pty.SlavePath()), nullptr);

  const tolvane::test::TempDir dir("probe");
  EXPECT_EQ(SerialPort::Probe(dir.Write("plain", "x")).reason, OpenError::NotSerial);
  EXPECT_EQ(SerialPort::Probe("/nonexistent/tty").reason, OpenError::NoSuchDevice);
}

TEST(SerialPortOpen, ComNameFollowsItsLink) {
  PtyPair pty;
  ComPortLinks links;
  // ComPortLinks makes COM5 point at the slave path; Open of the device form follows that link,
  // and Path gives the target, not the COM name.
  links.Link(5, pty.SlavePath());
  auto port = SerialPort::Open("\\\\.\\COM5");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->Path(), pty.SlavePath());
}

struct LineCase {
  const char* name;
  LineSettings settings;
  PtyPair::Line expected;
};

// Builds a record from the five values a case varies; XonChar and XoffChar keep their defaults and
// are set by the tests that need them.
LineSettings Line(uint32_t baud, uint8_t bits, uint8_t parity, uint8_t stop, uint32_t flags) {
  LineSettings s;
  s.BaudRate = baud;
  s.ByteSize = bits;
  s.Parity = parity;
  s.StopBits = stop;
  s.Flags = flags;
  return s;
}

// The termios view the far end must see; input and output speed are always the same rate.
PtyPair::Line Far(uint32_t baud, int bits, bool twoStop, bool parity, bool odd, bool check,
                  bool rtsCts, bool ixon, bool ixoff) {
  PtyPair::Line l;
  l.outSpeed = l.inSpeed = baud;
  l.dataBits = bits;
  l.twoStopBits = twoStop;
  l.parity = parity;
  l.oddParity = odd;
  l.parityCheck = check;
  l.rtsCts = rtsCts;
  l.xonOutput = ixon;
  l.xoffInput = ixoff;
  return l;
}

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

// Deriving from the fixture and WithParamInterface gives each case both an open port and its
// parameters.
class LineSettingsTest : public SerialPortTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsTest, FarSideSeesTheRecord) {
  const LineCase& c = GetParam();
  LineSettings s = c.settings;
  // The flow characters are set in every case so the startChar and stopChar checks below apply to
  // all rows.
  s.XonChar = 0x11;
  s.XoffChar = 0x13;
  ASSERT_TRUE(port->SetState(s));
  const PtyPair::Line far = pty.SlaveLine();
  EXPECT_EQ(far.outSpeed, c.expected.outSpeed);
  EXPECT_EQ(far.inSpeed, c.expected.inSpeed);
  EXPECT_EQ(far.dataBits, c.expected.dataBits);
  EXPECT_EQ(far.twoStopBits, c.expected.twoStopBits);
  EXPECT_EQ(far.parity, c.expected.parity);
  // The odd-parity bit is compared only with parity on, as it carries no meaning otherwise.
  if (far.parity) {
    EXPECT_EQ(far.oddParity, c.expected.oddParity);
  }
  EXPECT_EQ(far.parityCheck, c.expected.parityCheck);
  EXPECT_EQ(far.rtsCts, c.expected.rtsCts);
  EXPECT_EQ(far.xonOutput, c.expected.xonOutput);
  EXPECT_EQ(far.xoffInput, c.expected.xoffInput);
  EXPECT_EQ(far.startChar, 0x11);
  EXPECT_EQ(far.stopChar, 0x13);
  EXPECT_TRUE(far.raw);

  // GetState must return the very record that was set, Flags included, even where two flag values
  // look the same to the far end, as the half_duplex_rts_off and write_115200_8N1 rows do.
  LineSettings back;
  ASSERT_TRUE(port->GetState(back));
  EXPECT_EQ(back.BaudRate, s.BaudRate);
  EXPECT_EQ(back.ByteSize, s.ByteSize);
  EXPECT_EQ(back.Parity, s.Parity);
  EXPECT_EQ(back.StopBits, s.StopBits);
  EXPECT_EQ(back.Flags, s.Flags);
}

// Going by the rows, stop-bit value 2 gives two stop bits and 0 gives one, 12345 reaches the far
// end unrounded, and only the rts_cts and xon_xoff rows turn on flow control.
INSTANTIATE_TEST_SUITE_P(
    Accepted, LineSettingsTest,
    ::testing::Values(LineCase{"boot_19200_8N2", Line(19200, 8, 0, 2, 0x1013),
                               Far(19200, 8, true, false, false, false, false, false, false)},
                      LineCase{"write_115200_8N1", Line(115200, 8, 0, 0, 0x1013),
                               Far(115200, 8, false, false, false, false, false, false, false)},
                      LineCase{"odd_rate", Line(12345, 8, 0, 0, 0x1013),
                               Far(12345, 8, false, false, false, false, false, false, false)},
                      LineCase{"rts_cts", Line(9600, 8, 0, 0, 0x2017),
                               Far(9600, 8, false, false, false, false, true, false, false)},
                      LineCase{"xon_xoff", Line(9600, 8, 0, 0, 0x1313),
                               Far(9600, 8, false, false, false, false, false, true, true)},
                      LineCase{"half_duplex_rts_off", Line(9600, 8, 0, 0, 0x0013),
                               Far(9600, 8, false, false, false, false, false, false, false)}),
    [](const auto& param) { return std::string(param.param.name); });

struct RefusedCase {
  const char* name;
  LineSettings settings;
};

LineSettings With(void (*change)(LineSettings&)) {
  // Every refused case starts from this one base record and changes a single thing, so that one
  // change is the only reason for the refusal.
  LineSettings s = Line(9600, 8, 0, 0, 0x1013);
  change(s);
  return s;
}

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedSettingsTest : public SerialPortTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettingsTest, IsRefusedAndLeavesTheLine) {
  // A known 19200, two-stop-bit line goes in first; after the refused SetState the far end must
  // still show that rate and stop setting, so a refusal changes nothing.
  ASSERT_TRUE(port->SetState(Line(19200, 8, 0, 2, 0x1013)));
  EXPECT_FALSE(port->SetState(GetParam().settings));
  EXPECT_EQ(pty.SlaveLine().outSpeed, 19200u);
  EXPECT_TRUE(pty.SlaveLine().twoStopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedSettingsTest,
    ::testing::Values(
        RefusedCase{"one_and_a_half_stop_bits", With([](LineSettings& s) { s.StopBits = 1; })},
        RefusedCase{"dsr_flow_dtr_handshake", With([](LineSettings& s) { s.Flags = 0x1028 | 3; })},
        RefusedCase{"dtr_handshake", With([](LineSettings& s) { s.Flags = 0x1020 | 3; })},
        RefusedCase{"dsr_sensitivity", With([](LineSettings& s) { s.Flags |= 0x0040; })},
        RefusedCase{"rts_toggle", With([](LineSettings& s) { s.Flags = 0x3010 | 3; })},
        RefusedCase{"cts_without_rts_handshake", With([](LineSettings& s) { s.Flags |= 0x0004; })},
        RefusedCase{"rts_handshake_without_cts",
                    With([](LineSettings& s) { s.Flags = 0x2010 | 3; })},
        RefusedCase{"null_stripping", With([](LineSettings& s) { s.Flags |= 0x0800; })},
        RefusedCase{"error_char", With([](LineSettings& s) { s.Flags |= 0x0400; })},
        RefusedCase{"abort_on_error", With([](LineSettings& s) { s.Flags |= 0x4000; })},
        RefusedCase{"not_binary", With([](LineSettings& s) { s.Flags &= ~1u; })},
        RefusedCase{"four_data_bits", With([](LineSettings& s) { s.ByteSize = 4; })},
        RefusedCase{"nine_data_bits", With([](LineSettings& s) { s.ByteSize = 9; })},
        RefusedCase{"mark_parity", With([](LineSettings& s) { s.Parity = 3; })},
        RefusedCase{"zero_rate", With([](LineSettings& s) { s.BaudRate = 0; })},
        RefusedCase{"xon_equals_xoff", With([](LineSettings& s) { s.XonChar = s.XoffChar; })},
        // A pseudo-terminal carries eight bits without parity only.
        RefusedCase{"seven_bits_on_a_pty", With([](LineSettings& s) { s.ByteSize = 7; })},
        RefusedCase{"even_parity_on_a_pty", With([](LineSettings& s) { s.Parity = 2; })}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SerialPortTest, EventWaitAnnouncesEachArrivalOnce) {
  // The three-bit mask is set before the bytes arrive, and the first wait must report only RxChar
  // for them.
  ASSERT_TRUE(port->SetMask(kEventRxChar | kEventBreak | kEventError));
  Event wake;
  uint32_t mask = 0;
  pty.Send("abc");
  ASSERT_TRUE(port->WaitEvent(mask, wake));
  EXPECT_EQ(mask, kEventRxChar);

  // The bytes stay unread: the next wait sleeps until something new happens. It may
  // look again now and then, but far less than once a millisecond.
  std::thread waker([&] {
    // After 50 ms the event ends the second wait, which otherwise has nothing to report.
    SleepMs(50);
    wake.Set();
  });
  // Rounds are counted from here; with elapsed in milliseconds, fewer rounds than elapsed means
  // fewer than one look per millisecond, under 50 for a 50 ms sleep.
  const uint64_t rounds = port->WaitRounds();
  const uint32_t start = TickCount();
  ASSERT_TRUE(port->WaitEvent(mask, wake));
  const uint32_t elapsed = TickCount() - start;
  waker.join();
  // Mask 0 tells that the event, not the port, ended the wait.
  EXPECT_EQ(mask, 0u);
  EXPECT_LT(port->WaitRounds() - rounds, elapsed) << "the wait looked far too often";

  pty.Send("d");
  ASSERT_TRUE(port->WaitEvent(mask, wake));
  EXPECT_EQ(mask, kEventRxChar);
  uint32_t errors = 0;
  uint32_t inQueue = 0;
  ASSERT_TRUE(port->ClearError(errors, inQueue));
  // Four bytes, "abc" and "d", are still queued: the waits reported data but consumed none of it.
  EXPECT_EQ(inQueue, 4u);
  EXPECT_EQ(errors, 0u);
}

TEST_F(SerialPortTest, EventWaitEndsOnMaskChangeAndOnClose) {
  ASSERT_TRUE(port->SetMask(kEventRxChar));
  Event wake;
  std::atomic<int> step{0};
  const uint64_t rounds = port->WaitRounds();
  std::thread waiter([&] {
    // 99 is no value the wait would give, so the check below shows the wait wrote 0.
    uint32_t mask = 99;
    EXPECT_TRUE(port->WaitEvent(mask, wake));
    EXPECT_EQ(mask, 0u);
    step = 1;
    // The second wait must return false because Close ends it.
    EXPECT_FALSE(port->WaitEvent(mask, wake));
    step = 2;
  });
  // The mask changes once the wait is under way.
  while (port->WaitRounds() == rounds) SleepMs(1);
  // Changing the mask must end the running wait with 0 and true.
  port->SetMask(kEventRxChar | kEventBreak);
  while (step.load() < 1) SleepMs(1);
  // 20 ms gives the waiter time to start its second wait, so Close is the call that ends it.
  SleepMs(20);
  port->Close();
  waiter.join();
  EXPECT_EQ(step.load(), 2);
}

// A pseudo-terminal counts no line errors: both ways of asking find none, and
// neither answers once the port is closed.
TEST_F(SerialPortTest, TakeErrorsAndClearErrorFindNoneAndFailOnceClosed) {
  // Both start at 1 so the zeros below show that the calls wrote their results.
  uint32_t errors = 1;
  uint32_t inQueue = 1;
  ASSERT_TRUE(port->TakeErrors(errors));
  EXPECT_EQ(errors, 0u);
  ASSERT_TRUE(port->ClearError(errors, inQueue));
  EXPECT_EQ(errors, 0u);

  port->Close();
  EXPECT_FALSE(port->TakeErrors(errors));
  EXPECT_FALSE(port->ClearError(errors, inQueue));
}

// A pseudo-terminal keeps no output queue of its own: what the far end has not read
// yet is not reported, so tests that need a packet still on its way fake the port.
TEST_F(SerialPortTest, OutputCountOfAPseudoTerminalIsZeroAndFailsOnceClosed) {
  const std::vector<uint8_t> packet(133, 0x5A);
  WriteRequest request;
  uint32_t written = 0;
  // 133 bytes go out at once, so the write is Done and not Pending.
  ASSERT_EQ(port->WriteStart(packet.data(), 133, request, written), IoStatus::Done);
  uint32_t outQueue = 99;
  ASSERT_TRUE(port->OutputCount(outQueue));
  EXPECT_EQ(outQueue, 0u);
  EXPECT_EQ(pty.Receive(133, 2000).size(), 133u);  // unread until now
  port->Close();
  EXPECT_FALSE(port->OutputCount(outQueue));
}

// FillLine leaves a write pending; the purge 20 ms later cuts it, WriteWait returns false, and
// written counts at least what went out before the line filled but less than all.
TEST_F(SerialPortTest, TransmitPurgeCutsAPendingWriteShort) {
  std::vector<uint8_t> data;
  const uint32_t first = FillLine(data);
  std::thread purger([&] {
    SleepMs(20);
    port->Purge(kPurgeTxAbort | kPurgeTxClear);
  });
  uint32_t written = 0;
  EXPECT_FALSE(port->WriteWait(pending, written));
  purger.join();
  EXPECT_GE(written, first);
  EXPECT_LT(written, data.size());
}

TEST_F(SerialPortTest, WriteTimeOutEndsTheWait) {
  Timeouts t;
  // With a 30 ms total write time-out, the wait for a full line fails with only part written.
  t.WriteTotalConstant = 30;
  ASSERT_TRUE(port->SetTimeouts(t));
  std::vector<uint8_t> data;
  FillLine(data);
  uint32_t written = 0;
  EXPECT_FALSE(port->WriteWait(pending, written));
  EXPECT_LT(written, data.size());
}

TEST_F(SerialPortTest, ReadsWhatCameAndWaitsForTheRest) {
  Timeouts t;
  // A 60 ms total read time-out bounds the reads below.
  t.ReadTotalConstant = 60;
  ASSERT_TRUE(port->SetTimeouts(t));
  pty.Send("12");
  // Both bytes are in before the read starts.
  uint32_t errors = 0;
  uint32_t inQueue = 0;
  const uint32_t start = TickCount();
  // Polls the input count for up to 5 s, so the first read does not race the arrival of the bytes.
  while (port->ClearError(errors, inQueue) && inQueue < 2 && TickCount() - start < 5000) {
    SleepMs(1);
  }
  ASSERT_EQ(inQueue, 2u);
  uint8_t buffer[8] = {};
  ReadRequest request;
  uint32_t got = 0;
  // Exactly two bytes wait and two are asked for, so the read is Done at once.
  ASSERT_EQ(port->ReadStart(buffer, 2, request, got), IoStatus::Done);
  EXPECT_EQ(got, 2u);

  // Nothing is queued, so asking for 4 is Pending; "34567" then arrives, the read ends with
  // "3456", and '7' stays queued.
  ASSERT_EQ(port->ReadStart(buffer, 4, request, got), IoStatus::Pending);
  pty.Send("34567");
  IoStatus status = IoStatus::Pending;
  while ((status = port->ReadPoll(request, got)) == IoStatus::Pending) SleepMs(1);
  EXPECT_EQ(status, IoStatus::Done);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "3456");

  // One byte left: the total time-out ends the read with what came.
  status = port->ReadStart(buffer, 4, request, got);
  while (status == IoStatus::Pending) {
    SleepMs(1);
    status = port->ReadPoll(request, got);
  }
  EXPECT_EQ(status, IoStatus::Done);
  // The lone '7' is all that came within the 60 ms total, so the read ends Done with one byte.
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], '7');

  // A receive purge aborts a pending read.
  ASSERT_EQ(port->ReadStart(buffer, 4, request, got), IoStatus::Pending);
  port->Purge(kPurgeRxAbort | kPurgeRxClear);
  // After the purge the pending read must poll as Failed.
  EXPECT_EQ(port->ReadPoll(request, got), IoStatus::Failed);
}

TEST_F(SerialPortTest, PulledCableIsReportedOnceThenFailsQuietlyAndTheWaitSleeps) {
  ASSERT_TRUE(port->SetMask(kEventRxChar | kEventBreak | kEventError));
  // Closing the master hangs up the line; the first wait reports kEventHangUp although that bit is
  // not in the mask, and HungUp turns true.
  pty.CloseMaster();
  Event wake;
  uint32_t mask = 0;
  ASSERT_TRUE(port->WaitEvent(mask, wake));
  EXPECT_EQ(mask, kEventHangUp);
  EXPECT_TRUE(port->HungUp());

  std::thread waker([&] {
    SleepMs(100);
    wake.Set();
  });
  // Once hung up, the 100 ms wait must take fewer than 5 rounds and not look again and again at a
  // dead device.
  const uint64_t rounds = port->WaitRounds();
  EXPECT_TRUE(port->WaitEvent(mask, wake));
  waker.join();
  EXPECT_EQ(mask, 0u);
  EXPECT_LT(port->WaitRounds() - rounds, 5u) << "the wait spun on a dead device";

  uint32_t errors = 0;
  uint32_t inQueue = 0;
  // After the hang-up ClearError, WriteStart and ReadStart all fail, without reporting the hang-up
  // a second time.
  EXPECT_FALSE(port->ClearError(errors, inQueue));
  WriteRequest w;
  uint32_t written = 0;
  EXPECT_EQ(port->WriteStart("x", 1, w, written), IoStatus::Failed);
  uint8_t buffer[4];
  ReadRequest r;
  uint32_t got = 0;
  EXPECT_EQ(port->ReadStart(buffer, 4, r, got), IoStatus::Failed);
  port->Close();
}

// What the port is doing when the far end hangs up under a sleeping event wait.
enum class HangUpCase { Idle, UnreadBytes, EmptyMaskAndAFailedWrite };

void PrintTo(HangUpCase c, std::ostream* os) {
  // Indexed by the enum's value, so the names must stay in the order of the enum's members.
  static const char* const kNames[] = {"Idle", "UnreadBytes", "EmptyMaskAndAFailedWrite"};
  *os << kNames[static_cast<int>(c)];
}

class HangUpTest : public SerialPortTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, EndsTheEventWaitWithTheHangUp) {
  const HangUpCase c = GetParam();
  const bool emptyMask = c == HangUpCase::EmptyMaskAndAFailedWrite;
  // Only the EmptyMaskAndAFailedWrite case waits with an empty mask.
  ASSERT_TRUE(port->SetMask(emptyMask ? 0 : kEventRxChar | kEventError));
  Event wake;
  uint32_t mask = 0;
  if (c == HangUpCase::UnreadBytes) {
    // The bytes are reported once and left unread, so the hang-up arrives with data still queued.
    pty.Send("unread");
    ASSERT_TRUE(port->WaitEvent(mask, wake));
    ASSERT_EQ(mask, kEventRxChar);
  }
  std::atomic<bool> done{false};
  const uint64_t rounds = port->WaitRounds();
  std::thread waiter([&] {
    port->WaitEvent(mask, wake);
    done = true;
  });
  while (port->WaitRounds() == rounds) SleepMs(1);  // the wait goes to sleep first
  // The master closes while the waiter sleeps, which is the hang-up each case must see.
  pty.CloseMaster();
  if (emptyMask) {
    // An empty mask watches nothing: the write is what finds the device gone.
    WriteRequest request;
    uint32_t written = 0;
    EXPECT_EQ(port->WriteStart("x", 1, request, written), IoStatus::Failed);
  }
  // Only so that a wait that missed the hang-up fails the test instead of hanging it.
  for (int i = 0; i < 500 && !done; ++i) SleepMs(10);
  // Setting the event lets a wait that missed the hang-up return so join cannot block; the mask
  // check then fails.
  wake.Set();
  waiter.join();
  EXPECT_EQ(mask, kEventHangUp);
  EXPECT_TRUE(port->HungUp());
}

INSTANTIATE_TEST_SUITE_P(Ways, HangUpTest,
                         ::testing::Values(HangUpCase::Idle, HangUpCase::UnreadBytes,
                                           HangUpCase::EmptyMaskAndAFailedWrite),
                         [](const auto& param) {
                           std::ostringstream name;
                           // Test names come from PrintTo, so they match kNames.
                           PrintTo(param.param, &name);
                           return name.str();
                         });

TEST_F(SerialPortTest, DrainOutputEndsWhenNothingIsLeftAndFailsOnADeadDevice) {
  ASSERT_TRUE(port->SetState(Line(115200, 8, 0, 0, 0x1013)));
  WriteRequest request;
  uint32_t written = 0;
  ASSERT_EQ(port->WriteStart("burst", 5, request, written), IoStatus::Done);
  // With the five bytes sent, DrainOutput returns true, and the far end then reads all five.
  EXPECT_TRUE(port->DrainOutput());
  EXPECT_EQ(pty.Receive(5, 1000).size(), 5u);
  pty.CloseMaster();
  // On a dead device DrainOutput returns false and marks the port hung up; once the port is closed
  // it fails too.
  EXPECT_FALSE(port->DrainOutput());
  EXPECT_TRUE(port->HungUp());
  port->Close();
  EXPECT_FALSE(port->DrainOutput());
}

struct StandardRateCase {
  uint32_t rate;
  // The classic termios speed constant that must appear for rate.
  speed_t code;
};

void PrintTo(const StandardRateCase& c, std::ostream* os) {
  *os << c.rate;
}

class StandardRateTest : public SerialPortTest,
                         public ::testing::WithParamInterface<StandardRateCase> {};

// Tools that read the classic termios record (stty, older programs) see BOTHER
// as a speed of 0, a hang-up: a standard rate must keep its own code.
TEST_P(StandardRateTest, ClassicTermiosSeesTheRealSpeed) {
  // From an odd rate first, which must not leave its mark.
  ASSERT_TRUE(port->SetState(Line(12345, 8, 0, 0, 0x1013)));
  EXPECT_EQ(pty.SlaveLine().outSpeed, 12345u);
  ASSERT_TRUE(port->SetState(Line(GetParam().rate, 8, 0, 2, 0x1013)));
  termios classic{};
  // tcgetattr on the master's descriptor gives the classic record whose speeds must equal the
  // named constant.
  ASSERT_EQ(tcgetattr(pty.Master(), &classic), 0);
  EXPECT_EQ(cfgetospeed(&classic), GetParam().code);
  EXPECT_EQ(cfgetispeed(&classic), GetParam().code);
  // The far end's own speed view must agree with the classic one, and GetState must give the rate
  // back.
  EXPECT_EQ(pty.SlaveLine().outSpeed, GetParam().rate);
  EXPECT_EQ(pty.SlaveLine().inSpeed, GetParam().rate);
  LineSettings back;
  ASSERT_TRUE(port->GetState(back));
  EXPECT_EQ(back.BaudRate, GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, StandardRateTest,
    ::testing::Values(StandardRateCase{9600, B9600}, StandardRateCase{19200, B19200},
                      StandardRateCase{115200, B115200}, StandardRateCase{921600, B921600}),
    [](const auto& param) { return "Rate" + std::to_string(param.param.rate); });

TEST_F(SerialPortTest, ModemLinesAreAcceptedWithoutModemLines) {
  // A pseudo-terminal has no modem lines, yet the four RTS and DTR functions still report success;
  // an unknown code such as 99 is refused.
  for (uint32_t f : {kSetRts, kClearRts, kSetDtr, kClearDtr}) EXPECT_TRUE(port->EscapeFunction(f));
  EXPECT_FALSE(port->EscapeFunction(99));
}

struct CounterCase {
  const char* label;
  // now holds the counters after; every case compares them with a fixed before of five in each
  // field.
  LineCounters now;
  uint32_t bits;
};

void PrintTo(const CounterCase& c, std::ostream* os) {
  *os << c.label;
}

class LineErrorBitsTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(LineErrorBitsTest, EachCounterGivesItsBit) {
  // By the rows, the fields are frame, overrun, parity, break and buffer overrun in that order;
  // any rise sets that field's bit, and the size of the rise does not matter, as the overrun rise
  // of 2 and parity rise of 4 show.
  EXPECT_EQ(LineErrorBits(LineCounters{5, 5, 5, 5, 5}, GetParam().now), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, LineErrorBitsTest,
    ::testing::Values(CounterCase{"Unchanged", {5, 5, 5, 5, 5}, 0},
                      CounterCase{"Frame", {6, 5, 5, 5, 5}, kErrorFrame},
                      CounterCase{"Overrun", {5, 7, 5, 5, 5}, kErrorOverrun},
                      CounterCase{"Parity", {5, 5, 9, 5, 5}, kErrorParity},
                      CounterCase{"Break", {5, 5, 5, 6, 5}, kErrorBreak},
                      CounterCase{"BufferOverrun", {5, 5, 5, 5, 6}, kErrorRxOver},
                      CounterCase{
                          "Several", {6, 6, 6, 5, 5}, kErrorFrame | kErrorOverrun | kErrorParity}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
