/*
 * Runs the comm component against a pseudo-terminal pair instead of a serial device. The fixture
 * links port number 3 to the pty's slave path through ComPortLinks, so the component opens by port
 * number, and TearDown destroys the component before the pty and the links go away. Each test
 * changes settings on the component and then reads the slave side's line state with SlaveLine, or
 * moves bytes through the master, pumping the GUI queue wherever a handler must run. Parameterized
 * suites cover line settings applied before and after Open, and setter values the pty refuses.
 */
#include "comm/CommX.h"

// The component on a pseudo-terminal, for what only a real tty shows: line
// settings as the kernel took them, refusals, exclusive opening, a hang-up,
// a sender held back while the line is full.
// Everything else runs on the loopback port (commx_loopback_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "commx_test_util.h"
#include "platform/message_queue.h"
#include "platform/serial.h"
#include "platform/tick.h"
#include "pty_pair.h"

namespace {

using namespace tolvane;
using platform::PlainMessageQueue;
using test::CommXFixture;
using test::ExpectCommError;
using tolvane::test::ComPortLinks;
using tolvane::test::FarReader;
using tolvane::test::PtyPair;

// SetUp links port 3 to the pty's slave and selects that port number, so Open goes through the
// link.
class CommXTest : public CommXFixture {
 protected:
  void SetUp() override {
    links.Link(3, pty.SlavePath());
    comm->SetPortNo(3);
  }
  // The component goes before its device.
  void TearDown() override { comm.reset(); }

  ComPortLinks links;
  PtyPair pty;
};

// Built directly on a plain message queue without the fixture: every default getter, no device
// path and no handler assigned.
TEST(CommXDefaults, AreThoseOfThePublishedProperties) {
  PlainMessageQueue gui;
  TCommX comm(gui);
  EXPECT_EQ(comm.PortNo(), 1);
  EXPECT_EQ(comm.BitRate(), 9600);
  EXPECT_EQ(comm.CharSize(), 8);
  EXPECT_EQ(comm.ParityBit(), cpbNone);
  EXPECT_EQ(comm.StopBit(), csb1);
  EXPECT_EQ(comm.FlowCtrl(), cfcRtsCts);
  EXPECT_EQ(comm.TimeOutTrans(), 3000);
  EXPECT_EQ(comm.TimeOutReceive(), 3000);
  EXPECT_EQ(comm.XonChar(), 17);
  EXPECT_EQ(comm.XoffChar(), 19);
  EXPECT_EQ(comm.BufLenTrans(), 2048);
  EXPECT_EQ(comm.BufLenReceive(), 2048);
  EXPECT_EQ(comm.Handle(), INVALID_HANDLE);
  EXPECT_TRUE(comm.DevicePath().empty());
  EXPECT_FALSE(comm.OnReceive);
  EXPECT_FALSE(comm.OnBreak);
  EXPECT_FALSE(comm.OnError);
}

// rate and stop are set on the component; twoStopBits is what the slave must then report; charTime
// is the component's character time expected at that rate.
struct LineCase {
  int rate;
  TCommStopBits stop;
  bool twoStopBits;
  int charTime;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.rate << (c.twoStopBits ? "_2" : "_1");
}

class CommXLineTest : public CommXTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommXLineTest, SettingsReachTheFarSideBeforeAndAfterOpen) {
  const LineCase& c = GetParam();
  comm->SetFlowCtrl(cfcNone);
  comm->SetBitRate(c.rate);  // closed: stored only
  comm->SetStopBit(c.stop);
  // Closed, the setters only store, so the slave must not yet run at the new rate.
  EXPECT_NE(pty.SlaveLine().outSpeed, static_cast<uint32_t>(c.rate));
  comm->Open();
  ASSERT_NE(comm->Handle(), INVALID_HANDLE);
  PtyPair::Line far = pty.SlaveLine();
  EXPECT_EQ(far.outSpeed, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(far.inSpeed, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(far.twoStopBits, c.twoStopBits);
  EXPECT_EQ(far.dataBits, 8);
  EXPECT_FALSE(far.rtsCts);
  EXPECT_TRUE(far.raw);
  EXPECT_EQ(Access::CharTime(*comm), c.charTime);

  // Changed while open: applied at once.
  comm->SetBitRate(9600);
  comm->SetStopBit(c.twoStopBits ? csb1 : csb2);
  far = pty.SlaveLine();
  EXPECT_EQ(far.outSpeed, 9600u);
  EXPECT_EQ(far.twoStopBits, !c.twoStopBits);
  EXPECT_EQ(Access::CharTime(*comm), 2);
  comm->SetBitRate(c.rate);
  comm->SetStopBit(c.stop);
  far = pty.SlaveLine();
  EXPECT_EQ(far.outSpeed, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(far.twoStopBits, c.twoStopBits);
}

INSTANTIATE_TEST_SUITE_P(BootAndWrite, CommXLineTest,
                         ::testing::Values(LineCase{19200, csb2, true, 1},
                                           LineCase{115200, csb1, false, 1}),
                         [](const auto& param) {
                           return std::to_string(param.param.rate) +
                                  (param.param.twoStopBits ? "_2Stop" : "_1Stop");
                         });

// Port 7 is linked to a path that does not exist: Open throws, the handle stays invalid and Write
// fails.
TEST_F(CommXTest, OpenWithoutDeviceFailsAndStaysClosed) {
  links.Link(7, "/nonexistent/tty");
  comm->SetPortNo(7);
  ExpectCommError([&] { comm->Open(); }, "Can not open the COM port");
  EXPECT_EQ(comm->Handle(), INVALID_HANDLE);
  EXPECT_FALSE(comm->Write("x", 1));
}

// A second instance on the same port is refused while the first holds it, and opens once the first
// has closed.
TEST_F(CommXTest, OpeningIsExclusiveAcrossInstances) {
  comm->Open();
  TCommX other(gui);
  other.SetPortNo(3);
  ExpectCommError([&] { other.Open(); }, "Can not open the COM port");
  EXPECT_EQ(other.Handle(), INVALID_HANDLE);
  EXPECT_NE(comm->Handle(), INVALID_HANDLE);
  comm->Close();
  other.Open();
  EXPECT_NE(other.Handle(), INVALID_HANDLE);
}

// SetPortNo while open moves to the new device with the stored 19200 rate, frees the first slave
// for another opener, and writes reach the second master.
TEST_F(CommXTest, PortNoChangeWhileOpenMovesToTheNewPort) {
  PtyPair second;
  links.Link(4, second.SlavePath());
  comm->SetBitRate(19200);
  comm->Open();
  comm->SetPortNo(4);
  EXPECT_EQ(comm->PortNo(), 4);
  ASSERT_NE(comm->Handle(), INVALID_HANDLE);
  EXPECT_EQ(Access::Port(*comm)->Path(), second.SlavePath());
  EXPECT_EQ(second.SlaveLine().outSpeed, 19200u);
  // The first port is free again.
  EXPECT_NE(platform::SerialPort::Open(pty.SlavePath()), nullptr);
  FarReader far(second.Master());
  ASSERT_TRUE(comm->Write("moved", 5));
  EXPECT_TRUE(Pump([&] { return far.Count() == 5; }));
}

// 6144 / 4 = 1536 for both limits; after 4003 while open, the integer quarter is 1000, applied at
// once.
TEST_F(CommXTest, XonXoffLimitsAreAQuarterOfTheReceiveBuffer) {
  comm->SetFlowCtrl(cfcXonXoff);
  comm->SetBufLenReceive(6144);
  comm->Open();
  EXPECT_EQ(Access::Dcb(*comm).XonLim, 1536);
  EXPECT_EQ(Access::Dcb(*comm).XoffLim, 1536);
  EXPECT_EQ(Access::Dcb(*comm).Flags, 0x1313u);
  EXPECT_TRUE(pty.SlaveLine().xonOutput);
  EXPECT_TRUE(pty.SlaveLine().xoffInput);
  comm->SetBufLenReceive(4003);
  EXPECT_EQ(Access::Dcb(*comm).XonLim, 1000);
}

// 9, 0 and -9600 throw and keep 9600, whether closed or open; the pty stays at 9600 with character
// time 2.
TEST_F(CommXTest, BitRateBelowTenIsRefusedAndTheRateKept) {
  for (int rate : {9, 0, -9600}) {
    EXPECT_THROW(comm->SetBitRate(rate), ERangeError);
    EXPECT_EQ(comm->BitRate(), 9600);
  }
  comm->SetFlowCtrl(cfcNone);
  comm->Open();
  EXPECT_THROW(comm->SetBitRate(5), ERangeError);
  EXPECT_EQ(comm->BitRate(), 9600);
  EXPECT_EQ(pty.SlaveLine().outSpeed, 9600u);
  EXPECT_EQ(Access::CharTime(*comm), 2);
  comm->SetBitRate(10);  // the lowest rate there is: a second a character
  EXPECT_EQ(Access::CharTime(*comm), 1001);
}

// message is the text the error must carry.
struct SetterCase {
  const char* name;
  std::function<void(TCustomCommX&)> set;
  const char* message;
};

void PrintTo(const SetterCase& c, std::ostream* os) {
  *os << c.name;
}

class CommXSetterTest : public CommXTest, public ::testing::WithParamInterface<SetterCase> {};

// The setter throws with its message yet the port stays open; closed, the stored value fails the
// next Open with the same message.
TEST_P(CommXSetterTest, WhatTheLineCannotDoRaisesTheSettersMessage) {
  comm->Open();
  ExpectCommError([&] { GetParam().set(*comm); }, GetParam().message);
  EXPECT_NE(comm->Handle(), INVALID_HANDLE);
  comm->Close();
  // The stored value makes the next Open fail with the same message, closed.
  ExpectCommError([&] { comm->Open(); }, GetParam().message);
  EXPECT_EQ(comm->Handle(), INVALID_HANDLE);
}

// Values XonChar 19 and XoffChar 17 collide with the other character's default of 19 and 17.
INSTANTIATE_TEST_SUITE_P(
    Refused, CommXSetterTest,
    ::testing::Values(SetterCase{"OneAndAHalfStopBits",
                                 [](TCustomCommX& c) { c.SetStopBit(csb1p5); },
                                 "Error at StopBit setting"},
                      SetterCase{"DtrDsrHandshake",
                                 [](TCustomCommX& c) { c.SetFlowCtrl(cfcDtrDsr); },
                                 "Error at FlowCtrl setting"},
                      SetterCase{"SevenBitsOnAPty", [](TCustomCommX& c) { c.SetCharSize(7); },
                                 "Error at CharSize setting"},
                      SetterCase{"ParityOnAPty", [](TCustomCommX& c) { c.SetParityBit(cpbEven); },
                                 "Error at ParityBit setting"},
                      SetterCase{"XonEqualsXoff", [](TCustomCommX& c) { c.SetXonChar(19); },
                                 "Error at XonChar setting"},
                      SetterCase{"XoffEqualsXon", [](TCustomCommX& c) { c.SetXoffChar(17); },
                                 "Error at XoffChar setting"}),
    [](const auto& param) { return std::string(param.param.name); });

// Closing the master is the hang-up: OnHangUp runs once on the GUI thread with HungUp true, Write
// still returns true, and fewer than 50 wait rounds in 200 ms show the worker does not spin.
TEST_F(CommXTest, PulledCableNeitherCrashesNorSpinsAndThePortReopens) {
  std::vector<uint8_t> got;
  comm->OnReceive = [&](TCustomCommX& sender, int size) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    const int n = sender.Read(buffer.data(), size);
    if (n > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  };
  int hangUps = 0;
  bool offGui = false;
  comm->OnHangUp = [&](TCustomCommX& sender) {
    ++hangUps;
    offGui = offGui || !gui.IsGuiThread();
    EXPECT_TRUE(sender.HungUp());
  };
  comm->SetTimeOutReceive(20);
  comm->Open();
  EXPECT_EQ(comm->PortName(), "COM3 (" + pty.SlavePath() + ")");
  pty.Send("before");
  ASSERT_TRUE(Pump([&] { return got.size() == 6; }));
  EXPECT_FALSE(comm->HungUp());

  pty.CloseMaster();
  ASSERT_TRUE(Pump([&] { return hangUps == 1; }));
  EXPECT_FALSE(offGui);
  const auto port = Access::Port(*comm);
  const uint64_t rounds = port->WaitRounds();
  EXPECT_TRUE(comm->Write("lost", 4));
  PumpFor(200);
  EXPECT_LT(port->WaitRounds() - rounds, 50u);
  EXPECT_EQ(hangUps, 1);
  EXPECT_TRUE(comm->HungUp());
  uint8_t buffer[4] = {};
  EXPECT_LE(comm->Read(buffer, 4), 0);
  EXPECT_EQ(comm->ReceiveCount(), 0);
  comm->Close();
  EXPECT_EQ(comm->Handle(), INVALID_HANDLE);

  // Port 3 is linked to a fresh pty; reopening clears HungUp and bytes arrive after the earlier
  // ones.
  PtyPair again;
  links.Link(3, again.SlavePath());
  comm->Open();
  EXPECT_FALSE(comm->HungUp());
  again.Send("after");
  ASSERT_TRUE(Pump([&] { return got.size() == 11; }));
  EXPECT_EQ(std::string(got.begin(), got.end()), "beforeafter");
}

// The hang-up report is stuck on the GUI when Close runs; after reopening, pumping lets it
// through, yet OnHangUp must not run, since it belongs to the earlier opening.
TEST_F(CommXTest, AHangUpReportOfAnEarlierOpeningIsNotRaisedForTheNext) {
  int hangUps = 0;
  comm->OnHangUp = [&](TCustomCommX&) { ++hangUps; };
  comm->Open();
  pty.CloseMaster();
  // The report waits for the GUI, which is served only once another device is open.
  const uint32_t start = platform::TickCount();
  while (Access::SendsInFlight(*comm) == 0 && platform::TickCount() - start < 5000) {
    platform::SleepMs(1);
  }
  ASSERT_GT(Access::SendsInFlight(*comm), 0);
  comm->Close();
  PtyPair again;
  links.Link(3, again.SlavePath());
  comm->Open();
  ASSERT_TRUE(Pump([&] { return Access::SendsInFlight(*comm) == 0; }));
  EXPECT_EQ(hangUps, 0);
  EXPECT_FALSE(comm->HungUp());
}

// More than the kernel's line holds: the far end's writes block until the
// GUI thread has read, so the receive worker announces while the sender waits.
TEST_F(CommXTest, ABurstLargerThanTheLineArrivesWholeAndInOrder) {
  // Same checks as on the loopback port, but the pty's master blocks the sender, so the sender
  // needs its own thread while this one pumps.
  std::vector<uint8_t> got;
  bool offGui = false;
  bool emptyCall = false;
  comm->OnReceive = [&](TCustomCommX& sender, int size) {
    offGui = offGui || !gui.IsGuiThread();
    emptyCall = emptyCall || size == 0;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    const int n = sender.Read(buffer.data(), size);
    EXPECT_EQ(n, size);
    got.insert(got.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
  };
  comm->Open();
  const auto data = test::Pattern(20000);
  std::atomic<std::size_t> sent{0};
  std::thread sender([&] { sent = pty.Send(data.data(), data.size()); });
  const bool all = Pump([&] { return got.size() >= data.size(); });
  sender.join();
  ASSERT_EQ(sent.load(), data.size());
  ASSERT_TRUE(all);
  EXPECT_EQ(got, data);
  EXPECT_FALSE(offGui);
  EXPECT_FALSE(emptyCall);
}

}  // namespace
