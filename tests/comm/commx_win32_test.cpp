// The component on Windows' own serial layer: without a device, and on a driver
// the test plays as Windows documents one (the branches Wine never takes).

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "commx_test_util.h"
#include "platform/tick.h"
#include "scripted_comm_driver.h"

namespace {

using namespace tolvane;
using test::CommXFixture;
using test::ExpectCommError;
using test::ScriptedDriver;

class CommXWin32Test : public CommXFixture {};

// No COM port this high exists, in Wine's prefix or on a test machine.
TEST_F(CommXWin32Test, OpenOfAMissingComPortFailsAndStaysClosed) {
  comm->SetPortNo(233);
  ExpectCommError([&] { comm->Open(); }, "Can not open the COM port");
  EXPECT_EQ(comm->Handle(), INVALID_HANDLE);
  EXPECT_EQ(comm->LastOpenFailure().reason, platform::OpenError::NoSuchDevice);
  EXPECT_FALSE(comm->LastOpenFailure().text.empty());
  EXPECT_FALSE(comm->Write("x", 1));
  comm->Close();
}

// ---- on a scripted driver

constexpr const char* kName = "scripted-driver";

// What the component reported, gathered on the GUI thread.
struct Report {
  std::string received;
  std::vector<int> errors;
  int hangUps = 0;
};

class DriverFixture : public CommXFixture {
 protected:
  void SetUp() override {
    comm->SetPortMaker(
        [this](const std::string&, platform::OpenFailure*) { return driver.Open(); });
    comm->SetDevicePath(kName);
    comm->OnReceive = [this](TCustomCommX& sender, int size) {
      std::string bytes(static_cast<std::size_t>(size), '\0');
      const int n = sender.Read(bytes.data(), size);
      report.received += bytes.substr(0, static_cast<std::size_t>(std::max(n, 0)));
    };
    comm->OnError = [this](TCustomCommX&, int state) { report.errors.push_back(state); };
    comm->OnHangUp = [this](TCustomCommX&) { ++report.hangUps; };
  }
  void TearDown() override { comm.reset(); }
  // The driver's event wait is armed and nothing else is on its way.
  bool Armed() {
    return driver.Until([&] { return driver.WaitPending(); });
  }

  ScriptedDriver driver;
  Report report;
};

// What a row plays with: the driver, the component, and the GUI it serves.
struct Stage {
  ScriptedDriver& d;
  TCommX& comm;
  const Report& report;
  std::function<bool(const std::function<bool()>&)> pump;
};

struct DriverRow {
  const char* name;
  // Plays the driver (and the user) once the port is open and its wait armed.
  std::function<void(Stage&)> play;
  // Until the component has reported this much.
  std::function<bool(const Report&, ScriptedDriver&)> done;
  std::string received;
  std::vector<int> errors;
  int hangUps;
  std::string sent;
  bool driverWaitKept;  // still waits through WaitCommEvent, not by counting
  // Sets the driver up before the port opens.
  std::function<void(ScriptedDriver&)> before = nullptr;
};

void PrintTo(const DriverRow& row, std::ostream* os) {
  *os << row.name;
}

bool Received(const Report& r, std::size_t n) {
  return r.received.size() >= n;
}

void Unplugged(Stage& s, DWORD error, DWORD pendingError = 0) {
  s.d.Arrive("ab");
  EXPECT_TRUE(s.pump([&] { return Received(s.report, 2); }));
  s.d.Unplug(error, pendingError);
}

const DriverRow kDriverRows[] = {
    {"RxCharCompletesThePendingWait",
     [](Stage& s) {
       auto& d = s.d;
       d.Arrive("abc");
       EXPECT_TRUE(s.pump([&] { return Received(s.report, 3) && d.WaitPending(); }));
       d.Arrive("de");
     },
     [](const Report& r, ScriptedDriver&) { return Received(r, 5); },
     "abcde",
     {},
     0,
     "",
     true},
    {"FrameErrorWithEvErrIsReportedOnce",
     [](Stage& s) {
       auto& d = s.d;
       d.LineError(CE_FRAME);
       EXPECT_TRUE(s.pump([&] { return !s.report.errors.empty() && d.WaitPending(); }));
       d.Arrive("x");
     },
     [](const Report& r, ScriptedDriver&) { return Received(r, 1) && !r.errors.empty(); },
     "x",
     {CE_FRAME},
     0,
     "",
     true},
    {"OverrunBeforeItsBytesIsReportedOnce",
     [](Stage& s) {
       auto& d = s.d;
       d.LineError(CE_OVERRUN);
       d.Arrive("yz");
     },
     [](const Report& r, ScriptedDriver&) { return Received(r, 2) && !r.errors.empty(); },
     "yz",
     {CE_OVERRUN},
     0,
     "",
     true},
    {"OverlappedWritesCompleteLater",
     [](Stage& s) {
       auto& d = s.d;
       auto& comm = s.comm;
       d.HoldWrites(true);
       comm.Write("hello", 5);
       EXPECT_TRUE(d.Until([&] { return d.WritePending(); }));
       d.CompleteWrites();
     },
     [](const Report&, ScriptedDriver& d) { return d.Sent() == "hello"; },
     "",
     {},
     0,
     "hello",
     true},
    {"PurgeDuringAWriteAbortsItAndTheNextGoesOut",
     [](Stage& s) {
       auto& d = s.d;
       auto& comm = s.comm;
       d.HoldWrites(true);
       comm.Write("lost", 4);
       EXPECT_TRUE(d.Until([&] { return d.WritePending(); }));
       comm.PurgeTrans();
       d.HoldWrites(false);
       comm.Write("next", 4);
     },
     [](const Report&, ScriptedDriver& d) { return d.Sent() == "next"; },
     "",
     {},
     0,
     "next",
     true},
    {"UsbAdapterPulledOutWithGenFailure",
     [](Stage& s) { Unplugged(s, ERROR_GEN_FAILURE); },
     [](const Report& r, ScriptedDriver&) { return Received(r, 2) && r.hangUps > 0; },
     "ab",
     {},
     1,
     "",
     false},
    {"UsbAdapterPulledOutWithDeviceRemoved",
     [](Stage& s) { Unplugged(s, ERROR_DEVICE_REMOVED); },
     [](const Report& r, ScriptedDriver&) { return Received(r, 2) && r.hangUps > 0; },
     "ab",
     {},
     1,
     "",
     false},
    // Windows ends what pends with ERROR_OPERATION_ABORTED when a device goes, and
    // fails the calls after with one of these.
    {"UnpluggedPendingCallsAbortedThenAccessDenied",
     [](Stage& s) { Unplugged(s, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED); },
     [](const Report& r, ScriptedDriver&) { return Received(r, 2) && r.hangUps > 0; },
     "ab",
     {},
     1,
     "",
     false},
    {"UnpluggedPendingCallsAbortedThenBadCommand",
     [](Stage& s) { Unplugged(s, ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED); },
     [](const Report& r, ScriptedDriver&) { return Received(r, 2) && r.hangUps > 0; },
     "ab",
     {},
     1,
     "",
     false},
    // A driver that takes EV_RXCHAR but refuses EV_ERR and EV_BREAK: the line
    // errors still come from ClearCommError's bits.
    {"RefusedErrorAndBreakEventsFallBackToRxChar",
     [](Stage& s) {
       auto& d = s.d;
       EXPECT_EQ(DWORD{EV_RXCHAR}, d.Mask());
       d.Arrive("abc");
       EXPECT_TRUE(s.pump([&] { return Received(s.report, 3) && d.WaitPending(); }));
       d.LineError(CE_FRAME);
       d.Arrive("d");
     },
     [](const Report& r, ScriptedDriver&) { return Received(r, 4) && !r.errors.empty(); },
     "abcd",
     {CE_FRAME},
     0,
     "",
     true,
     [](ScriptedDriver& d) { d.RefuseEvents(EV_ERR | EV_BREAK); }},
    // Some USB virtual COM drivers: no status, while reads and writes work.
    {"FailingClearCommErrorStillReadsOnRxChar",
     [](Stage& s) {
       auto& d = s.d;
       d.Arrive("abc");
       EXPECT_TRUE(s.pump([&] { return Received(s.report, 3) && d.WaitPending(); }));
       d.Arrive("de");
       EXPECT_TRUE(s.pump([&] { return Received(s.report, 5) && d.WaitPending(); }));
       d.Arrive("f");
     },
     [](const Report& r, ScriptedDriver&) { return Received(r, 6); },
     "abcdef",
     {},
     0,
     "",
     true,
     [](ScriptedDriver& d) { d.FailClearCommError(ERROR_INVALID_PARAMETER); }},
    // The write time-out (3 s) cuts a long write at a low rate: the rest goes too.
    {"WriteCutShortAtOnceSendsTheRest",
     [](Stage& s) {
       s.d.WritesAtOnceUpTo(4);
       s.comm.Write("boot program", 12);
     },
     [](const Report&, ScriptedDriver& d) { return d.Sent() == "boot program"; },
     "",
     {},
     0,
     "boot program",
     true},
    {"WriteTimeOutInPartSendsTheRest",
     [](Stage& s) {
       auto& d = s.d;
       d.HoldWrites(true);
       s.comm.Write("timeout", 7);
       EXPECT_TRUE(d.Until([&] { return d.WritePending(); }));
       d.TimeOutWrite(3);
       EXPECT_TRUE(d.Until([&] { return d.WritePending(); }));
       d.HoldWrites(false);
       d.CompleteWrites();
     },
     [](const Report&, ScriptedDriver& d) { return d.Sent() == "timeout"; },
     "",
     {},
     0,
     "timeout",
     true},
    // A mask change or an idle spell: each empty completion came late.
    {"EmptyCompletionsThatComeLateKeepTheDriversWait",
     [](Stage& s) {
       auto& d = s.d;
       for (int i = 1; i <= 4; ++i) {
         d.CompleteWaitEmpty(100);
         EXPECT_TRUE(d.Until([&] { return d.WaitPending() && d.WaitCalls() > i; }));
       }
       d.Arrive("late");
     },
     [](const Report& r, ScriptedDriver&) { return Received(r, 4); },
     "late",
     {},
     0,
     "",
     true},
    // Wine on a pseudo-terminal: the port stops asking and counts the input.
    {"EmptyCompletionsAtOnceInARowSwitchToCounting",
     [](Stage& s) {
       auto& d = s.d;
       d.CompleteWaitEmpty(0);
       d.EmptyWaitsAtOnce(true);
       EXPECT_TRUE(d.Until([&] { return d.WaitCalls() >= 3; }));
       d.Arrive("wine");
     },
     [](const Report& r, ScriptedDriver&) { return Received(r, 4); },
     "wine",
     {},
     0,
     "",
     false},
};

class DriverRowTest : public DriverFixture, public ::testing::WithParamInterface<DriverRow> {};

TEST_P(DriverRowTest, ComponentReportsWhatTheDriverDid) {
  const DriverRow& row = GetParam();
  if (row.before) row.before(driver);
  comm->Open();
  ASSERT_TRUE(Armed());
  Stage stage{driver, *comm, report,
              [this](const std::function<bool()>& done) { return Pump(done); }};
  row.play(stage);
  ASSERT_TRUE(Pump([&] { return row.done(report, driver); }));

  // Quiet now: no round of the event wait without a reason, nothing reported twice.
  const auto port = CommXFixture::Access::Port(*comm);
  driver.Advance(1000);
  const uint64_t rounds = port->WaitRounds();
  const int waitCalls = driver.WaitCalls();
  const uint32_t start = platform::TickCount();
  PumpFor(100);
  const uint32_t elapsed = platform::TickCount() - start;
  EXPECT_LE(port->WaitRounds() - rounds, elapsed / 10 + 2);

  EXPECT_EQ(row.received, report.received);
  EXPECT_EQ(row.errors, report.errors);
  EXPECT_EQ(row.hangUps, report.hangUps);
  EXPECT_EQ(row.hangUps > 0, comm->HungUp());
  EXPECT_EQ(row.sent, driver.Sent());
  if (row.driverWaitKept) {
    EXPECT_TRUE(driver.WaitPending());
  } else {
    EXPECT_EQ(waitCalls, driver.WaitCalls());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DriverRowTest, ::testing::ValuesIn(kDriverRows),
                         [](const auto& param) { return std::string(param.param.name); });

// A driver may refuse a bit rate with the codes of a device gone: the port stays.
TEST_F(DriverFixture, RefusedBitRateIsASettingErrorNotALostPort) {
  comm->Open();
  ASSERT_TRUE(Armed());
  for (DWORD error : {ERROR_GEN_FAILURE, ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED}) {
    driver.RefuseSettings(error);
    ExpectCommError([&] { comm->SetBitRate(115200); }, "Error at BitRate setting");
    EXPECT_FALSE(comm->HungUp());
  }
  driver.RefuseSettings(0);
  comm->SetBitRate(38400);
  ASSERT_TRUE(comm->Write("still", 5));
  driver.Arrive("here");
  ASSERT_TRUE(Pump([&] { return driver.Sent() == "still" && Received(report, 4); }));
  EXPECT_EQ("here", report.received);
  EXPECT_EQ(0, report.hangUps);
}

// The driver sizes its own queues when it refuses the asked-for sizes.
TEST_F(DriverFixture, RefusedSetupCommStillOpens) {
  driver.FailSetupComm(ERROR_INVALID_PARAMETER);
  comm->Open();
  ASSERT_TRUE(Armed());
  ASSERT_TRUE(comm->Write("out", 3));
  driver.Arrive("in");
  ASSERT_TRUE(Pump([&] { return driver.Sent() == "out" && Received(report, 2); }));
  EXPECT_EQ("in", report.received);
}

struct ReadTimeOutRow {
  const char* name;
  std::string there;  // what came before the time-out
};

void PrintTo(const ReadTimeOutRow& row, std::ostream* os) {
  *os << row.name;
}

class ReadTimeOutTest : public ::testing::TestWithParam<ReadTimeOutRow> {
 protected:
  ScriptedDriver driver;
};

// A read the time-out ends brings what was there, also nothing.
TEST_P(ReadTimeOutTest, ReadEndsWithWhatCame) {
  const auto port = driver.Open();
  ASSERT_NE(port, nullptr);
  platform::Timeouts timeouts;
  timeouts.ReadTotalConstant = 100;
  ASSERT_TRUE(port->SetTimeouts(timeouts));
  char buffer[8] = {};
  platform::ReadRequest request;
  uint32_t got = 0;
  ASSERT_EQ(platform::IoStatus::Pending, port->ReadStart(buffer, 5, request, got));
  driver.Arrive(GetParam().there);
  driver.TimeOutReads();
  platform::IoStatus status = platform::IoStatus::Pending;
  ASSERT_TRUE(driver.Until([&] {
    status = port->ReadPoll(request, got);
    return status != platform::IoStatus::Pending;
  }));
  EXPECT_EQ(platform::IoStatus::Done, status);
  EXPECT_EQ(GetParam().there, std::string(buffer, got));
  EXPECT_FALSE(port->HungUp());
  port->Close();
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadTimeOutTest,
                         ::testing::Values(ReadTimeOutRow{"FewerBytes", "ab"},
                                           ReadTimeOutRow{"NoBytes", ""}),
                         [](const auto& param) { return std::string(param.param.name); });

// A fixture's lines go through EscapeCommFunction, the break included; its
// inputs come back from GetCommModemStatus, ring among them.
TEST_F(DriverFixture, LinesAndBreakGoThroughTheDriverAndItsInputsComeBack) {
  comm->Open();
  ASSERT_TRUE(Armed());
  const std::size_t before = driver.Escapes().size();
  EXPECT_TRUE(comm->SetDTR(true));
  EXPECT_TRUE(comm->SetRTS(false));
  EXPECT_TRUE(comm->SetBreak(true));
  EXPECT_TRUE(comm->SetBreak(false));
  const std::vector<DWORD> escapes = driver.Escapes();
  EXPECT_EQ(
      std::vector<DWORD>(escapes.begin() + static_cast<std::ptrdiff_t>(before), escapes.end()),
      (std::vector<DWORD>{SETDTR, CLRRTS, SETBREAK, CLRBREAK}));
  driver.SetModemStatus(MS_CTS_ON | MS_RING_ON);
  uint32_t lines = 0;
  ASSERT_TRUE(comm->ModemStatus(lines));
  EXPECT_EQ(lines, platform::kModemCts | platform::kModemRi);
}

}  // namespace
