/*
 * Tests an in-memory serial port whose far end is a LoopbackPeer: RecordingPeer keeps what the
 * host writes and which output lines it changes, and can answer each byte back through the port.
 * The fixture attaches the peer, picks which events WaitEvent reports, and each test drives the
 * host side through writes, event waits, error and hang-up injection, reads, purges, line and
 * modem changes. WaitEvent takes an Event as its wake-up, and WaitRounds counts the passes a wait
 * has made, so another thread can act only once a wait is under way. A name registry opens these
 * ports by name, apart from SerialPort::Open.
 */
#include "loopback_serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace {

using namespace tolvane::platform;

// A far end that keeps what it hears and, when asked, answers each byte with its
// complement.
class RecordingPeer final : public LoopbackPeer {
 public:
  // Records under the mutex and builds the answer there, but calls ToHost only after the lock is
  // released, so the peer's mutex is not held while the port takes the answer.
  void FromHost(const uint8_t* data, size_t size, const LineSettings& line) override {
    std::vector<uint8_t> answer;
    {
      std::lock_guard lock(mutex);
      heard.insert(heard.end(), data, data + size);
      lastRate = line.BaudRate;
      if (answering) {
        // The complement is computed as an int and cast back to its low eight bits: 0x01 becomes
        // 0xFE, 0x02 becomes 0xFD.
        for (size_t i = 0; i < size; ++i) answer.push_back(static_cast<uint8_t>(~data[i]));
      }
    }
    if (!answer.empty()) port->ToHost(answer.data(), answer.size());
    // Wakes WaitHeard, whose predicate reads heard under the lock, so bytes that came before the
    // wait began are counted too.
    changed.notify_all();
  }
  void HostClosed() override {
    std::lock_guard lock(mutex);
    closed = true;
  }
  void HostLines(uint32_t now) override {
    std::lock_guard lock(mutex);
    lines.push_back(now);
  }
  // Gives false if fewer than count bytes have been heard after ten seconds.
  bool WaitHeard(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() >= count; });
  }

  // Must be set before answering is turned on, since the answer goes back through it.
  LoopbackPort* port = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> heard;
  uint32_t lastRate = 0;
  // Each entry is the whole set of host output lines after a change, such as kHostDtr | kHostRts.
  std::vector<uint32_t> lines;  // each change of the host's output lines
  bool answering = false;
  bool closed = false;
};

class LoopbackPortTest : public ::testing::Test {
 protected:
  // The mask names received characters, breaks and errors; the hang-up test shows kEventHangUp is
  // reported even though it is not in it.
  void SetUp() override {
    peer.port = &port;
    port.Attach(&peer);
    port.SetMask(kEventRxChar | kEventBreak | kEventError);
  }
  // Some tests close the port themselves, so this second Close must be harmless.
  void TearDown() override { port.Close(); }

  // Only the status is returned; the request and the written count are dropped.
  IoStatus Write(const std::vector<uint8_t>& bytes) {
    WriteRequest request;
    uint32_t written = 0;
    return port.WriteStart(bytes.data(), static_cast<uint32_t>(bytes.size()), request, written);
  }

  LoopbackPort port{"loopback:test"};
  RecordingPeer peer;
};

TEST_F(LoopbackPortTest, BytesGoToThePeerAndItsAnswerIsAnnouncedAndRead) {
  LineSettings line;
  ASSERT_TRUE(port.GetState(line));
  line.BaudRate = 115200;
  ASSERT_TRUE(port.SetState(line));
  peer.answering = true;
  // The peer answers during the write, so three complemented bytes wait on the host side by the
  // time WaitEvent runs.
  ASSERT_EQ(Write({0x01, 0x02, 0x03}), IoStatus::Done);
  ASSERT_TRUE(peer.WaitHeard(3));
  EXPECT_EQ(peer.heard, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
  EXPECT_EQ(peer.lastRate, 115200u);

  Event wake;
  uint32_t mask = 0;
  // The wake-up is never set here; the pending received characters alone end the wait.
  ASSERT_TRUE(port.WaitEvent(mask, wake));
  EXPECT_EQ(mask, kEventRxChar);
  uint32_t errors = 0;
  uint32_t inQueue = 0;
  // ClearError also reports how many bytes are ready to read: the three answer bytes.
  ASSERT_TRUE(port.ClearError(errors, inQueue));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(inQueue, 3u);

  std::vector<uint8_t> got(3);
  ReadRequest request;
  uint32_t count = 0;
  EXPECT_EQ(port.ReadStart(got.data(), 3, request, count), IoStatus::Done);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(got, (std::vector<uint8_t>{0xFE, 0xFD, 0xFC}));
  EXPECT_TRUE(port.DrainOutput());
}

// A wait ending with true and a zero mask means it was ended without a port event.
TEST_F(LoopbackPortTest, AWaitEndsForTheWakeUpAMaskChangeAndClose) {
  Event wake;
  uint32_t mask = 1;
  wake.Set();
  // The wake-up was set before the wait, so the wait takes it and returns at once with mask 0.
  EXPECT_TRUE(port.WaitEvent(mask, wake));
  EXPECT_EQ(mask, 0u);

  // Changed once the wait has begun, or there would be nothing to end.
  const uint64_t rounds = port.WaitRounds();
  // Spins until the round count moves, which shows the main thread's wait has begun, and only then
  // changes the mask.
  std::thread changer([&] {
    while (port.WaitRounds() == rounds) std::this_thread::yield();
    port.SetMask(kEventRxChar);
  });
  // The wake-up was taken by the first wait, so only the mask change can end this one.
  EXPECT_TRUE(port.WaitEvent(mask, wake));
  EXPECT_EQ(mask, 0u);
  changer.join();

  std::thread closer([&] { port.Close(); });
  // Starts true so the loop waits at least once; it keeps going while the port is open or the last
  // wait ended normally, and stops at the first false after the close.
  bool result = true;
  // A mask change or a wake-up may come first; Close ends the waits for good.
  while (port.IsOpen() || result) result = port.WaitEvent(mask, wake);
  closer.join();
  // Once closed, each further wait returns false at once.
  EXPECT_FALSE(port.WaitEvent(mask, wake));
  // Close tells the peer through HostClosed.
  EXPECT_TRUE(peer.closed);
}

// Close signals its worker's wake-up and closes the port at about the same time;
// whichever the wait sees, the wake-up is not lost to the worker's next wait.
TEST_F(LoopbackPortTest, AWakeUpThatComesWithCloseIsNotSwallowed) {
  Event wake;
  uint32_t mask = 0;
  bool result = false;
  std::thread waiter([&] { result = port.WaitEvent(mask, wake); });
  while (port.WaitRounds() == 0) std::this_thread::yield();
  wake.Set();
  port.Close();
  waiter.join();
  // Either the wait took the wake-up and ended normally with mask 0, or it saw the close and
  // returned false, in which case the event must still be set.
  if (result) {
    EXPECT_EQ(mask, 0u);
  } else {
    EXPECT_TRUE(wake.TryReset()) << "the wait took the wake-up and said the port was closed";
  }
}

TEST_F(LoopbackPortTest, InjectedLineErrorsAreAnnouncedAndTaken) {
  // A frame error and a break come out as both kEventBreak and kEventError in the mask.
  port.InjectLineErrors(kErrorFrame | kErrorBreak, true);
  Event wake;
  uint32_t mask = 0;
  ASSERT_TRUE(port.WaitEvent(mask, wake));
  EXPECT_EQ(mask, kEventBreak | kEventError);
  uint32_t errors = 0;
  uint32_t inQueue = 0;
  ASSERT_TRUE(port.ClearError(errors, inQueue));
  EXPECT_EQ(errors, kErrorFrame | kErrorBreak);
  // The errors are handed over once; the next ClearError reports none.
  ASSERT_TRUE(port.ClearError(errors, inQueue));
  EXPECT_EQ(errors, 0u);
}

TEST_F(LoopbackPortTest, AHangUpIsReportedOnceAndThenNothingSpins) {
  port.HangUp();
  Event wake;
  uint32_t mask = 0;
  // The hang-up is reported even though kEventHangUp is not in the fixture's mask.
  ASSERT_TRUE(port.WaitEvent(mask, wake));
  EXPECT_EQ(mask, kEventHangUp);
  EXPECT_TRUE(port.HungUp());
  // After a hang-up, writing, reading and draining all fail.
  EXPECT_EQ(Write({0x01}), IoStatus::Failed);
  uint8_t byte = 0;
  ReadRequest request;
  uint32_t got = 0;
  EXPECT_EQ(port.ReadStart(&byte, 1, request, got), IoStatus::Failed);
  EXPECT_FALSE(port.DrainOutput());

  // Only the wake-up ends the next wait, after a single look.
  const uint64_t rounds = port.WaitRounds();
  std::thread waker([&] { wake.Set(); });
  // The hang-up is not reported again: the wait ends only for the wake-up, with mask 0.
  EXPECT_TRUE(port.WaitEvent(mask, wake));
  waker.join();
  EXPECT_EQ(mask, 0u);
  // At most two rounds show the wait did not loop on the hung-up state while waiting.
  EXPECT_LE(port.WaitRounds() - rounds, 2u);
}

TEST(LoopbackWrite, APurgeCutsAWriteThatWaitsForRoom) {
  // With the option the pacing test also uses, bytes leave at the line rate, so a slow line keeps
  // the buffer full.
  LoopbackPort stuck("loopback:stuck", LoopbackOptions{true});
  LineSettings slow;
  ASSERT_TRUE(stuck.GetState(slow));
  // At ten bits per byte, 10 baud moves one byte a second.
  slow.BaudRate = 10;  // a byte a second: the buffer stays full
  ASSERT_TRUE(stuck.SetState(slow));
  // With these sizes WriteStart accepts 16 of the 64 bytes and leaves the rest pending.
  stuck.SetupBuffers(16, 16);
  const std::vector<uint8_t> data(64, 0x55);
  WriteRequest request;
  uint32_t written = 0;
  ASSERT_EQ(stuck.WriteStart(data.data(), 64, request, written), IoStatus::Pending);
  EXPECT_EQ(written, 16u);
  uint32_t queued = 0;
  ASSERT_TRUE(stuck.OutputCount(queued));
  EXPECT_GT(queued, 0u);
  // Purging with abort and clear from another thread ends the pending WriteWait with false, short
  // of 64 bytes.
  std::thread purger([&] { stuck.Purge(kPurgeTxAbort | kPurgeTxClear); });
  EXPECT_FALSE(stuck.WriteWait(request, written));
  purger.join();
  EXPECT_LT(written, 64u);
}

// Parity 0 adds no bit and 2 adds one; stopBits 0, 1 and 2 stand for one, one and a half and two
// stop bits, as the cases below work out.
struct CharTimeCase {
  const char* name;
  uint32_t rate;
  uint8_t dataBits;
  uint8_t parity;
  uint8_t stopBits;
  int64_t nanoseconds;
};

void PrintTo(const CharTimeCase& c, std::ostream* os) {
  *os << c.name;
}

class LoopbackCharTimeTest : public ::testing::TestWithParam<CharTimeCase> {};

TEST_P(LoopbackCharTimeTest, CountsStartDataParityAndStopBits) {
  LineSettings line;
  line.BaudRate = GetParam().rate;
  line.ByteSize = GetParam().dataBits;
  line.Parity = GetParam().parity;
  line.StopBits = GetParam().stopBits;
  // Bits per character over the rate, cut to whole nanoseconds: 8N2 is 1+8+2=11 bits, 11/19200 s =
  // 572916.7 ns, giving 572916.
  EXPECT_EQ(LoopbackPort::CharTime(line).count(), GetParam().nanoseconds);
}

// Also 7E1 at 9600 is 1+7+1+1=10 bits, 1041666 ns; five data bits with one and a half stop bits at
// 1000 baud are 7.5 bits, exactly 7.5 ms.
INSTANTIATE_TEST_SUITE_P(
    Framings, LoopbackCharTimeTest,
    ::testing::Values(CharTimeCase{"BootMode19200_8N2", 19200, 8, 0, 2, 572'916},
                      CharTimeCase{"Blocks115200_8N1", 115200, 8, 0, 0, 86'805},
                      CharTimeCase{"Even7E1At9600", 9600, 7, 2, 0, 1'041'666},
                      CharTimeCase{"OneAndAHalfStopBits", 1000, 5, 0, 1, 7'500'000}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LoopbackPacing, BytesTakeAtLeastTheirWireTime) {
  LoopbackPort port("loopback:paced", LoopbackOptions{true});
  RecordingPeer peer;
  peer.port = &port;
  port.Attach(&peer);
  LineSettings line;
  ASSERT_TRUE(port.GetState(line));
  // 20 bytes × 10 bits / 9600 baud = 20.83 ms, so 20.8 ms is a floor the paced write must meet.
  line.BaudRate = 9600;  // 20 bytes of 10 bits: 20.8 ms
  ASSERT_TRUE(port.SetState(line));
  const std::vector<uint8_t> data(20, 0x33);
  const auto start = std::chrono::steady_clock::now();
  WriteRequest request;
  uint32_t written = 0;
  ASSERT_EQ(port.WriteStart(data.data(), 20, request, written), IoStatus::Done);
  // DrainOutput waits until the paced bytes are gone, so the peer has all 20 when it returns.
  ASSERT_TRUE(port.DrainOutput());
  // A loaded machine only makes it later, never earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(20'800));
  EXPECT_EQ(peer.heard, data);
  port.Close();
}

// The far end drives the modem-status inputs, as a fixture's board-present switch.
TEST(LoopbackModem, TheFarEndSetsTheInputsTheHostReads) {
  LoopbackPort port("loopback:modem");
  // Starts non-zero so the check proves ModemStatus writes the value.
  uint32_t lines = 0xFFFF;
  ASSERT_TRUE(port.ModemStatus(lines));
  EXPECT_EQ(lines, 0u);
  port.SetModemStatus(kModemCts | kModemDcd);
  ASSERT_TRUE(port.ModemStatus(lines));
  EXPECT_EQ(lines, kModemCts | kModemDcd);
  port.Close();
  // After Close, ModemStatus fails and leaves lines at zero.
  EXPECT_FALSE(port.ModemStatus(lines));
  EXPECT_EQ(lines, 0u);
}

// A fixture wired to DTR, RTS or the break sees each change, in order, and only
// changes: setting a line that is already set tells nothing.
TEST_F(LoopbackPortTest, TheFarEndSeesTheHostsOutputLines) {
  // A new port starts with DTR and RTS raised.
  EXPECT_EQ(port.HostLines(), kHostDtr | kHostRts);
  ASSERT_TRUE(port.EscapeFunction(kClearRts));
  // RTS is already clear, so this call records nothing.
  ASSERT_TRUE(port.EscapeFunction(kClearRts));
  ASSERT_TRUE(port.EscapeFunction(kClearDtr));
  ASSERT_TRUE(port.EscapeFunction(kSetBreak));
  ASSERT_TRUE(port.EscapeFunction(kClearBreak));
  ASSERT_TRUE(port.EscapeFunction(kSetRts));
  // The mask setting on the peer grows one entry per real change; an unknown function code is
  // refused and changes nothing.
  EXPECT_FALSE(port.EscapeFunction(7));  // not a line function
  // The record's controls set them too, as a driver does: DTR on, RTS off.
  LineSettings line;
  ASSERT_TRUE(port.GetState(line));
  line.Flags = kLineBinary | kLineDtrEnable;
  // DTR enabled and no RTS flag gives DTR on, RTS off, recorded as kHostDtr.
  ASSERT_TRUE(port.SetState(line));
  // RTS handshake leaves RTS to the driver.
  line.Flags = kLineBinary | kLineRtsHandshake;
  // The flags just changed take effect only at SetState, so RTS is raised here while DTR is still
  // on, recorded as kHostDtr | kHostRts.
  ASSERT_TRUE(port.EscapeFunction(kSetRts));
  // Without DTR enable DTR drops, and the handshake flag leaves RTS as it was, giving kHostRts.
  ASSERT_TRUE(port.SetState(line));
  // The peer's record is read under its own mutex, as the port writes it.
  std::lock_guard lock(peer.mutex);
  EXPECT_EQ(peer.lines, (std::vector<uint32_t>{kHostDtr, 0, kHostBreak, 0, kHostRts, kHostDtr,
                                               kHostDtr | kHostRts, kHostRts}));
}

TEST(LoopbackModem, RingIsAnInputToo) {
  LoopbackPort port("loopback:ring");
  // Bits that are not modem inputs are dropped; only the ring bit comes back.
  port.SetModemStatus(kModemRi | 0x1000);
  uint32_t lines = 0;
  ASSERT_TRUE(port.ModemStatus(lines));
  EXPECT_EQ(lines, kModemRi);
  port.Close();
  // Once closed, line functions fail too.
  EXPECT_FALSE(port.EscapeFunction(kSetDtr));
}

TEST(LoopbackNames, ARegisteredNameOpensItsPortOnceAtATime) {
  RegisterPortName("loopback:named",
                   [] { return std::make_shared<LoopbackPort>("loopback:named"); });
  OpenFailure failure;
  auto first = OpenRegisteredOrDevice("loopback:named", &failure);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Path(), "loopback:named");
  // While the first port is open the name is busy, and the reason says so.
  EXPECT_EQ(OpenRegisteredOrDevice("loopback:named", &failure), nullptr);
  EXPECT_EQ(failure.reason, OpenError::Busy);
  first->Close();
  // After Close the name opens again, and a success sets the reason back to None.
  EXPECT_NE(OpenRegisteredOrDevice("loopback:named", &failure), nullptr);
  EXPECT_EQ(failure.reason, OpenError::None);

  UnregisterPortName("loopback:named");
  EXPECT_EQ(OpenRegisteredOrDevice("loopback:named", &failure), nullptr);
  // Without its registration the name is an unknown device.
  EXPECT_EQ(failure.reason, OpenError::NoSuchDevice);
}

// The program's own opening knows devices only: a name the test registered is none.
TEST(LoopbackNames, TheSystemsOpenDoesNotSeeThem) {
  RegisterPortName("loopback:hidden",
                   [] { return std::make_shared<LoopbackPort>("loopback:hidden"); });
  OpenFailure failure;
  // SerialPort::Open does not consult the registry, so the registered name is unknown to it.
  EXPECT_EQ(SerialPort::Open("loopback:hidden", &failure), nullptr);
  EXPECT_EQ(failure.reason, OpenError::NoSuchDevice);
  UnregisterPortName("loopback:hidden");
}

}  // namespace
