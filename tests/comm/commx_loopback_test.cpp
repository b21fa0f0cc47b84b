// The component's byte traffic, its workers and their messages, on an
// in-process loopback port whose far end the test plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commx_test_util.h"
#include "loopback_far.h"
#include "platform/serial.h"
#include "platform/tick.h"
#include "process_cpu.h"

namespace {

using namespace tolvane;
using test::CommXFixture;
using test::ExpectCommError;
using test::Pattern;

// Fixture that points the component at the in-process far end: SetUp installs a port maker that
// opens either a registered port or a device, then gives it the far end's device path, so each
// Open in these tests reaches the loopback port.
class CommXTest : public CommXFixture {
 protected:
  void SetUp() override {
    comm->SetPortMaker(platform::OpenRegisteredOrDevice);
    comm->SetDevicePath(far.DevicePath());
  }

  // After the component, so it goes first and lets go of a wire it holds.
  test::LoopbackFar far;
};

// A second Open throws the component's error and leaves the first opening as it was: the handle is
// unchanged and a two-byte write still reaches the far end.
TEST_F(CommXTest, SecondOpenIsRefusedAndTheFirstStays) {
  comm->Open();
  const uint32_t handle = comm->Handle();
  ExpectCommError([&] { comm->Open(); }, "Already opened the COM port");
  EXPECT_EQ(comm->Handle(), handle);
  far.StartReading();
  ASSERT_TRUE(comm->Write("ok", 2));
  EXPECT_TRUE(Pump([&] { return far.Count() == 2; }));
}

// On a port that was never opened nothing throws: a zero-length Write still reports success while
// a real write fails, Read returns -1, the receive count stays 0, the purges pass, the line
// setters return false and Close leaves the handle invalid.
TEST_F(CommXTest, ClosedPortRefusesQuietly) {
  uint8_t buffer[4] = {};
  EXPECT_TRUE(comm->Write(buffer, 0));
  EXPECT_FALSE(comm->Write("abc", 3));
  EXPECT_EQ(comm->Read(buffer, 4), -1);
  EXPECT_EQ(comm->ReceiveCount(), 0);
  comm->PurgeTrans();
  comm->PurgeReceive();
  EXPECT_FALSE(comm->SetRTS(true));
  EXPECT_FALSE(comm->SetDTR(true));
  EXPECT_FALSE(comm->SetBreak(true));
  comm->Close();
  EXPECT_EQ(comm->Handle(), INVALID_HANDLE);
}

// A fixture on the lines sees what the component sets, through later settings
// too; closing drops DTR and RTS.
TEST_F(CommXTest, OutputLinesReachTheFarEndAndCloseDropsThem) {
  comm->Open();
  const auto port = far.Port();
  ASSERT_NE(port, nullptr);
  // The flow control chosen (none) leaves DTR and RTS on.
  EXPECT_EQ(port->HostLines(), platform::kHostDtr | platform::kHostRts);
  EXPECT_TRUE(comm->SetRTS(false));
  EXPECT_TRUE(comm->SetBreak(true));
  // Each line is its own bit, so with RTS dropped and break set the far end sees exactly DTR OR
  // break.
  EXPECT_EQ(port->HostLines(), platform::kHostDtr | platform::kHostBreak);
  EXPECT_TRUE(comm->SetBreak(false));
  EXPECT_TRUE(comm->SetDTR(false));
  EXPECT_TRUE(comm->SetRTS(true));
  EXPECT_EQ(port->HostLines(), platform::kHostRts);
  // A later setting writes the whole record again: the lines stay as set.
  EXPECT_TRUE(comm->SetRTS(false));
  // DTR was dropped earlier and RTS just now, so after the rate and stop-bit rewrites the far end
  // must still see 0; a rewrite that restored the lines of the open would show DTR and RTS again.
  comm->SetBitRate(115200);
  comm->SetStopBit(csb2);
  EXPECT_EQ(port->HostLines(), 0u);
  EXPECT_TRUE(comm->SetDTR(true));
  comm->SetBitRate(19200);
  EXPECT_EQ(port->HostLines(), platform::kHostDtr);
  // Close clears every host line, including the DTR set just before.
  comm->Close();
  EXPECT_EQ(port->HostLines(), 0u);
}

// The hook counts chunk buffers, so an empty Write must succeed without allocating or queueing any
// chunk.
TEST_F(CommXTest, WriteOfNothingQueuesNothing) {
  int allocations = 0;
  Hooks().allocChunk = [&](int n) {
    ++allocations;
    return new uint8_t[static_cast<std::size_t>(n)];
  };
  comm->Open();
  EXPECT_TRUE(comm->Write("", 0));
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(Access::QueuedChunks(*comm), 0);
}

// One out-of-range setter call; name labels the case in the test output, and set gets the
// component so each case can call a different setter.
struct RangeCase {
  const char* name;
  std::function<void(TCustomCommX&)> set;
};

// Lets gtest print a case by its name instead of dumping the bytes of the std::function.
void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

class CommXRangeTest : public CommXTest, public ::testing::WithParamInterface<RangeCase> {};

// The port is opened first so the setter meets the live settings: it must throw ERangeError and
// leave Flags, XonLim and ByteSize unchanged.
TEST_P(CommXRangeTest, OutOfRangeIsRefusedWhenApplied) {
  comm->Open();
  const platform::LineSettings before = Access::Dcb(*comm);
  EXPECT_THROW(GetParam().set(*comm), ERangeError);
  EXPECT_EQ(Access::Dcb(*comm).Flags, before.Flags);
  EXPECT_EQ(Access::Dcb(*comm).XonLim, before.XonLim);
  EXPECT_EQ(Access::Dcb(*comm).ByteSize, before.ByteSize);
  comm->Close();
  // Stored while closed, the value fails the next Open, which leaves the port closed.
  EXPECT_THROW(comm->Open(), ERangeError);
  EXPECT_EQ(comm->Handle(), INVALID_HANDLE);
}

// Cases: a receive buffer of 262144 (a quarter of it is 65536), negative buffer lengths, and
// character sizes 256 and -1.
INSTANTIATE_TEST_SUITE_P(
    Values, CommXRangeTest,
    ::testing::Values(
        RangeCase{"BufLenReceiveQuarterTooBig",
                  [](TCustomCommX& c) { c.SetBufLenReceive(262144); }},
        RangeCase{"BufLenReceiveNegative", [](TCustomCommX& c) { c.SetBufLenReceive(-4); }},
        RangeCase{"BufLenTransNegative", [](TCustomCommX& c) { c.SetBufLenTrans(-1); }},
        RangeCase{"CharSizeAbove255", [](TCustomCommX& c) { c.SetCharSize(256); }},
        RangeCase{"CharSizeNegative", [](TCustomCommX& c) { c.SetCharSize(-1); }}),
    [](const auto& param) { return std::string(param.param.name); });

// With a 6144-byte transmit buffer a 20000-byte write splits as 6144 + 6144 + 6144 = 18432,
// leaving 1568 for the last chunk; the far end must get the bytes in order, and the queue must
// drain to no pending bytes and no chunks.
TEST_F(CommXTest, LongWriteGoesOutInChunksInOrder) {
  std::vector<int> chunks;
  Hooks().allocChunk = [&](int n) {
    chunks.push_back(n);
    return new uint8_t[static_cast<std::size_t>(n)];
  };
  comm->SetBufLenTrans(6144);
  comm->Open();
  far.StartReading();
  const auto data = Pattern(20000);
  ASSERT_TRUE(comm->Write(data.data(), static_cast<int>(data.size())));
  EXPECT_EQ(chunks, (std::vector<int>{6144, 6144, 6144, 1568}));
  ASSERT_TRUE(Pump([&] { return far.Count() >= data.size(); }));
  EXPECT_EQ(far.Bytes(), data);
  EXPECT_TRUE(Pump([&] { return Access::PendingBytes(*comm) == 0; }));
  EXPECT_EQ(Access::QueuedChunks(*comm), 0);
}

// 31 chunks of 6144 make 190464 bytes, more than the line holds, so while the far end is not
// reading part of them stays counted as not yet sent.
TEST_F(CommXTest, TransCountHoldsWhatHasNotLeftAndNothingTheFarEndHas) {
  EXPECT_EQ(comm->TransCount(), 0);
  comm->SetBufLenTrans(6144);
  comm->Open();
  const auto data = Pattern(31 * 6144);  // more than the line holds
  ASSERT_TRUE(comm->Write(data.data(), static_cast<int>(data.size())));
  const int total = static_cast<int>(data.size());
  EXPECT_GT(comm->TransCount(), 0);
  EXPECT_LE(comm->TransCount(), total);

  far.StartReading();
  bool overcounted = false;
  ASSERT_TRUE(Pump([&] {
    // The far end's count first: whatever moves on meanwhile only lowers the sum.
    const auto received = static_cast<int>(far.Count());
    overcounted = overcounted || comm->TransCount() + received > total;
    return received == total && comm->TransCount() == 0;
  }));
  // overcounted latches any poll where the bytes still counted plus those already received
  // exceeded the total.
  EXPECT_FALSE(overcounted);
  EXPECT_EQ(far.Bytes(), data);
  comm->Close();
  EXPECT_EQ(comm->TransCount(), 0);
}

// The hook records, at each allocation, how many chunks would then be queued; 128 * 512 = 65536
// bytes make 128 chunks, and a highest value of exactly 32 means the writer waits at 32
// outstanding instead of allocating ahead.
TEST_F(CommXTest, ThirtyTwoChunksOutstandingKeepTheGuiServed) {
  int mostQueued = 0;
  Hooks().allocChunk = [&](int n) {
    mostQueued = std::max(mostQueued, Access::QueuedChunks(*comm) + 1);
    return new uint8_t[static_cast<std::size_t>(n)];
  };
  comm->SetBufLenTrans(512);
  comm->Open();

  // The far end reads nothing, so the line fills and chunks pile up. A GUI
  // message watches for 32 outstanding and only then starts reading.
  bool writing = false;
  bool sawFull = false;
  bool servedInsideWrite = false;
  bool reading = false;
  // watch posts itself again on every GUI turn until the queue holds 32 chunks; if Write did not
  // serve the GUI queue while it waits, the far end would never start reading and Write would
  // never return.
  std::function<void()> watch = [&] {
    servedInsideWrite = servedInsideWrite || writing;
    if (Access::QueuedChunks(*comm) == 32) {
      sawFull = true;
      far.StartReading();
      reading = true;
    } else {
      gui.Post(watch);
    }
  };
  gui.Post(watch);
  const auto data = Pattern(128 * 512);
  writing = true;
  ASSERT_TRUE(comm->Write(data.data(), static_cast<int>(data.size())));
  writing = false;
  EXPECT_TRUE(sawFull);
  // servedInsideWrite shows watch ran while Write had not yet returned.
  EXPECT_TRUE(servedInsideWrite);
  EXPECT_EQ(mostQueued, 32);
  ASSERT_TRUE(reading);
  ASSERT_TRUE(Pump([&] { return far.Count() >= data.size(); }));
  EXPECT_EQ(far.Bytes(), data);
}

// CountBlocks has the fixture count chunk allocations and frees; 31 chunks of 2048 stay under the
// 32-chunk limit, so Write returns with all of them allocated and PurgeTrans must free all 31.
TEST_F(CommXTest, PurgeTransDuringALongTransmissionFreesEveryBlock) {
  CountBlocks();
  comm->SetBufLenTrans(2048);
  comm->Open();
  const auto data = Pattern(31 * 2048);  // more than the line holds, under 32 chunks
  ASSERT_TRUE(comm->Write(data.data(), static_cast<int>(data.size())));
  ASSERT_GT(Access::PendingBytes(*comm), 0);
  comm->PurgeTrans();
  EXPECT_EQ(Access::PendingBytes(*comm), 0);
  EXPECT_EQ(Access::QueuedChunks(*comm), 0);
  EXPECT_EQ(allocated.load(), 31);
  EXPECT_EQ(freed.load(), 31);

  // The line works on afterwards.
  far.StartReading();
  ASSERT_TRUE(comm->Write("tail", 4));
  ASSERT_TRUE(Pump([&] {
    const auto got = far.Bytes();
    return got.size() >= 4 && std::memcmp(got.data() + got.size() - 4, "tail", 4) == 0;
  }));
  // Fewer than 63488 + 4 bytes at the far end means part of the purged data never went out.
  EXPECT_LT(far.Count(), data.size() + 4);
}

// A 20 ms transmit time-out and an unannounced framing error make the transmit worker report while
// blocked on a GUI this test never pumps; the loop waits up to 5 s for that state, PurgeTrans must
// still return, and with no pump after it the error must already appear exactly once.
TEST_F(CommXTest, ErrorReportAlreadyOnItsWayDoesNotDeadlockPurgeTrans) {
  std::vector<int> errors;
  comm->OnError = [&](TCustomCommX&, int state) { errors.push_back(state); };
  comm->SetBufLenTrans(4096);
  comm->SetTimeOutTrans(20);
  comm->Open();
  far.Port()->InjectLineErrors(platform::kErrorFrame, false);
  const auto data = Pattern(8 * 4096);
  ASSERT_TRUE(comm->Write(data.data(), static_cast<int>(data.size())));
  // The line fills, the write times out and the worker reports, blocked on the
  // GUI, which is not served here.
  const uint32_t start = platform::TickCount();
  while (!Access::TransInSend(*comm) && platform::TickCount() - start < 5000) {
    platform::SleepMs(1);
  }
  ASSERT_TRUE(Access::TransInSend(*comm));
  comm->PurgeTrans();
  EXPECT_EQ(Access::PendingBytes(*comm), 0);
  EXPECT_EQ(errors, (std::vector<int>{CE_FRAME}));
}

// A time-out of 0 keeps the write waiting, so the overrun injected afterwards is still on the port
// when PurgeTrans runs; 20 ms of pumping must raise no report, and ClearError then still returns
// the overrun bit.
TEST_F(CommXTest, ErrorDuringPurgeIsLeftForTheNextReport) {
  int reports = 0;
  comm->OnError = [&](TCustomCommX&, int) { ++reports; };
  comm->SetBufLenTrans(4096);
  comm->SetTimeOutTrans(0);  // no time-out: the write waits until purged
  comm->Open();
  const auto data = Pattern(8 * 4096);
  ASSERT_TRUE(comm->Write(data.data(), static_cast<int>(data.size())));
  far.Port()->InjectLineErrors(platform::kErrorOverrun, false);
  comm->PurgeTrans();
  EXPECT_EQ(Access::PendingBytes(*comm), 0);
  PumpFor(20);
  EXPECT_EQ(reports, 0);
  uint32_t bits = 0;
  uint32_t inQueue = 0;
  ASSERT_TRUE(Access::Port(*comm)->ClearError(bits, inQueue));
  EXPECT_EQ(bits, platform::kErrorOverrun);
}

// With 4-byte chunks "aaaabbbbcccc" needs three allocations; the hook returns null for the second,
// so "bbbb" is dropped, Write still returns true, LostChunks reads 1 and the far end ends with
// exactly "aaaacccc".
TEST_F(CommXTest, LostChunkIsSkippedAndCounted) {
  int calls = 0;
  Hooks().allocChunk = [&](int n) -> uint8_t* {
    if (++calls == 2) return nullptr;
    return new uint8_t[static_cast<std::size_t>(n)];
  };
  comm->SetBufLenTrans(4);
  comm->Open();
  far.StartReading();
  EXPECT_TRUE(comm->Write("aaaabbbbcccc", 12));
  EXPECT_EQ(comm->LostChunks(), 1);
  ASSERT_TRUE(Pump([&] { return far.Count() >= 8; }));
  PumpFor(20);
  const auto got = far.Bytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), "aaaacccc");
}

// The device calls one Write of "burst" must cause under flow, in order.
struct BurstCase {
  const char* name;
  TCommFlowCtrls flow;
  std::vector<std::string> calls;  // the transmit worker's device calls for one burst
};

void PrintTo(const BurstCase& c, std::ostream* os) {
  *os << c.name;
}

class CommXBurstTest : public CommXTest, public ::testing::WithParamInterface<BurstCase> {};

// The write call returns once the bytes are in the driver's buffer: RTS may leave
// the transmit position only after the output has drained.
TEST_P(CommXBurstTest, RtsLeavesTheTransmitPositionOnlyAfterTheDrain) {
  // The hook runs on the transmit worker, so the recorded calls are guarded by a mutex that count
  // also takes.
  std::mutex mutex;
  std::vector<std::string> calls;
  Hooks().onDevice = [&](const char* call) {
    std::lock_guard lock(mutex);
    calls.emplace_back(call);
  };
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return calls.size();
  };
  comm->SetFlowCtrl(GetParam().flow);
  comm->Open();
  far.StartReading();
  const std::vector<std::string>& burst = GetParam().calls;
  // Each write is waited on until its whole burst is recorded; the exact match against the burst
  // twice rules out extra calls and any reordering around the drain.
  for (std::size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(comm->Write("burst", 5));
    ASSERT_TRUE(Pump([&] { return count() >= n * burst.size(); }));
  }
  std::vector<std::string> expected(burst);
  expected.insert(expected.end(), burst.begin(), burst.end());
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, expected);
  // The two five-byte writes make the 10 bytes the far end must then hold, within 5000 ms.
  EXPECT_TRUE(far.WaitFor(10, 5000));
}

// For both half-duplex modes RTS is switched before the write and switched back only after the
// drain; with no flow control the worker makes the write call alone.
INSTANTIATE_TEST_SUITE_P(
    Flow, CommXBurstTest,
    ::testing::Values(BurstCase{"HalfHigh", cfcHalfHigh, {"rts on", "write", "drain", "rts off"}},
                      BurstCase{"HalfLow", cfcHalfLow, {"rts off", "write", "drain", "rts on"}},
                      BurstCase{"None", cfcNone, {"write"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Four bytes get through with half-duplex high; switching to the low mode while open rewrites
// Flags at once, and three more bytes follow, seven in all.
TEST_F(CommXTest, HalfDuplexWritesGetThrough) {
  comm->SetFlowCtrl(cfcHalfHigh);
  comm->Open();
  EXPECT_EQ(Access::Dcb(*comm).Flags, 0x0013u);
  far.StartReading();
  ASSERT_TRUE(comm->Write("half", 4));
  ASSERT_TRUE(Pump([&] { return far.Count() == 4; }));
  comm->SetFlowCtrl(cfcHalfLow);
  EXPECT_EQ(Access::Dcb(*comm).Flags, 0x1013u);
  ASSERT_TRUE(comm->Write("low", 3));
  EXPECT_TRUE(Pump([&] { return far.Count() == 7; }));
}

// The parameter is how many bytes the far end sends.
class CommXReceiveTest : public CommXTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CommXReceiveTest, ArrivalsRaiseOnReceiveOnTheGuiThread) {
  std::vector<uint8_t> got;
  int calls = 0;
  bool offGui = false;
  bool emptyCall = false;
  // Each call reads exactly the announced size; offGui and emptyCall latch any call off the GUI
  // thread or with size 0.
  comm->OnReceive = [&](TCustomCommX& sender, int size) {
    ++calls;
    offGui = offGui || !gui.IsGuiThread();
    emptyCall = emptyCall || size == 0;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    const int n = sender.Read(buffer.data(), size);
    EXPECT_EQ(n, size);
    got.insert(got.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
  };
  comm->Open();
  const auto data = Pattern(GetParam());
  // The far end sends while the GUI reads.
  std::atomic<std::size_t> sent{0};
  // The far end's Send runs on its own thread because it can block until the GUI side reads, while
  // this thread pumps the GUI.
  std::thread sender([&] { sent = far.Send(data.data(), data.size()); });
  const bool all = Pump([&] { return got.size() >= data.size(); });
  sender.join();
  ASSERT_EQ(sent.load(), data.size());
  ASSERT_TRUE(all);
  EXPECT_EQ(got, data);
  EXPECT_GE(calls, 1);
  EXPECT_FALSE(offGui);
  EXPECT_FALSE(emptyCall);
}

INSTANTIATE_TEST_SUITE_P(Bursts, CommXReceiveTest, ::testing::Values(1, 10, 3000, 20000),
                         [](const auto& param) { return "Bytes" + std::to_string(param.param); });

// The hook counts posted receive and error messages; with no OnReceive assigned, the 100 bytes
// stay unread.
TEST_F(CommXTest, UnreadDataIsAnnouncedOnceAndTheWorkerSleeps) {
  int notifications = 0;
  int errors = 0;
  Hooks().onNotify = [&](uint32_t message) {
    if (message == WM_COMMRECEIVE) ++notifications;
    if (message == WM_COMMERROR) ++errors;
  };
  comm->Open();
  far.Send(std::string(100, 'u'));
  ASSERT_TRUE(Pump([&] { return notifications >= 1; }));

  const auto port = Access::Port(*comm);
  const uint64_t rounds = port->WaitRounds();
  const double cpuBefore = test::ProcessCpuSeconds();
  const uint32_t start = platform::TickCount();
  PumpFor(1000);
  const double cpu = test::ProcessCpuSeconds() - cpuBefore;
  const uint32_t elapsed = platform::TickCount() - start;
  const uint64_t waited = port->WaitRounds() - rounds;

  EXPECT_EQ(comm->ReceiveCount(), 100);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(errors, 0);
  // Looking every 10 ms gives a round every 10 ms however loaded the machine is; a spin
  // gives thousands a millisecond.
  EXPECT_LT(waited, elapsed);
  // Percent of one core, CPU seconds over elapsed seconds: 0.05 s over 1000 ms gives 5%.
  const double percent = 100.0 * cpu / (elapsed / 1000.0);
  RecordProperty("cpu_percent_with_unread_data", std::to_string(percent));
  std::printf("unread data waiting: %.2f%% CPU over %u ms, %llu wait rounds\n", percent, elapsed,
              static_cast<unsigned long long>(waited));

  // Something new is announced again.
  far.Send("v");
  // One new byte must bring the count to exactly 2.
  EXPECT_TRUE(Pump([&] { return notifications == 2; }));
}

// The 30 ms receive time-out keeps the short read quick; a null buffer gives -1, a negative size
// throws, size 0 gives 0, and once closed Read gives -1.
TEST_F(CommXTest, ReadRefusesBadCallsAndEndsWithClose) {
  comm->SetTimeOutReceive(30);
  comm->Open();
  uint8_t buffer[10] = {};
  EXPECT_EQ(comm->Read(nullptr, 4), -1);
  EXPECT_THROW(comm->Read(buffer, -1), ERangeError);
  EXPECT_EQ(comm->Read(buffer, 0), 0);
  far.Send("abc");
  ASSERT_TRUE(Pump([&] { return comm->ReceiveCount() == 3; }));
  // Fewer bytes than asked: the read time-out returns what came.
  EXPECT_EQ(comm->Read(buffer, 10), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
  comm->Close();
  EXPECT_EQ(comm->Read(buffer, 1), -1);
}

// The errors are injected unannounced before the bytes, so the one error report must come ahead of
// the single receive of all five bytes.
TEST_F(CommXTest, LineErrorsComeBeforeTheReceiveOfTheirEvent) {
  std::vector<std::string> events;
  comm->OnError = [&](TCustomCommX&, int state) {
    events.push_back("error " + std::to_string(state));
  };
  comm->OnReceive = [&](TCustomCommX& sender, int size) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    sender.Read(buffer.data(), size);
    events.push_back("receive " + std::to_string(size));
  };
  comm->Open();
  // Bits outside overrun, parity and framing are never passed on.
  far.Port()->InjectLineErrors(platform::kErrorFrame | platform::kErrorRxOver, false);
  far.Send(std::string(5, 'x'));
  ASSERT_TRUE(Pump([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<std::string>{"error 8", "receive 5"}));
}

// The errors of the received bytes themselves reach OnReceive with them, reported
// by an event of their own or with the bytes' event; the next clean bytes come clean.
struct ByteErrorCase {
  // injected is the error bits put on the line (0 for none); expected is what ReceiveErrors must
  // give inside OnReceive.
  const char* name;
  uint32_t injected;
  bool announced;  // an event of its own, before the byte
  int expected;
};

void PrintTo(const ByteErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class CommXByteErrorTest : public CommXTest, public ::testing::WithParamInterface<ByteErrorCase> {};

// ReceiveErrors is read inside OnReceive for the bytes being delivered; outside it must read 0,
// and a second clean byte must read 0.
TEST_P(CommXByteErrorTest, ComeWithTheBytesTheyCameWith) {
  const ByteErrorCase& c = GetParam();
  std::vector<int> seen;
  comm->OnReceive = [&](TCustomCommX& sender, int size) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    sender.Read(buffer.data(), size);
    seen.push_back(sender.ReceiveErrors());
  };
  comm->Open();
  if (c.injected != 0) far.Port()->InjectLineErrors(c.injected, c.announced);
  far.Send(std::string(1, '\0'));
  ASSERT_TRUE(Pump([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], c.expected);
  EXPECT_EQ(comm->ReceiveErrors(), 0) << "outside OnReceive";
  far.Send(std::string(1, '\0'));
  ASSERT_TRUE(Pump([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], 0);
}

// Overrun is announced but expects 0, since it spoils no received byte.
INSTANTIATE_TEST_SUITE_P(
    Errors, CommXByteErrorTest,
    ::testing::Values(ByteErrorCase{"None", 0, false, 0},
                      ByteErrorCase{"Framing", platform::kErrorFrame, false, CE_FRAME},
                      ByteErrorCase{"FramingAnnounced", platform::kErrorFrame, true, CE_FRAME},
                      ByteErrorCase{"Parity", platform::kErrorParity, false, CE_RXPARITY},
                      ByteErrorCase{"Break", platform::kErrorBreak, true, CE_BREAK},
                      ByteErrorCase{"OverrunSpoilsNoByte", platform::kErrorOverrun, true, 0}),
    [](const ::testing::TestParamInfo<ByteErrorCase>& p) { return std::string(p.param.name); });

// The hook counts break notifications whether or not OnBreak is set; the break before the
// assignment must not reach the handler later, so it runs exactly once.
TEST_F(CommXTest, BreakRaisesOnBreakOnlyWhenAssigned) {
  int breaks = 0;
  int notified = 0;
  Hooks().onNotify = [&](uint32_t message) {
    if (message == WM_COMMBREAK) ++notified;
  };
  comm->Open();
  far.Port()->InjectLineErrors(platform::kErrorBreak, true);
  ASSERT_TRUE(Pump([&] { return notified == 1; }));
  comm->OnBreak = [&](TCustomCommX&) { ++breaks; };
  far.Port()->InjectLineErrors(platform::kErrorBreak, true);
  ASSERT_TRUE(Pump([&] { return notified == 2; }));
  EXPECT_EQ(breaks, 1);
}

// The component is destroyed while the receive worker waits for the GUI to take its notification;
// the reset must return, and OnReceive must run neither during it nor in 20 ms of pumping
// afterwards.
TEST_F(CommXTest, DestroyedWhileAWorkerWaitsOnTheGui) {
  bool called = false;
  comm->OnReceive = [&](TCustomCommX&, int) { called = true; };
  comm->Open();
  far.Send("z");
  // The receive worker is now blocked handing the GUI its notification.
  const uint32_t start = platform::TickCount();
  while (Access::SendsInFlight(*comm) == 0 && platform::TickCount() - start < 5000) {
    platform::SleepMs(1);
  }
  ASSERT_GT(Access::SendsInFlight(*comm), 0);
  comm.reset();
  EXPECT_FALSE(called);
  PumpFor(20);
  EXPECT_FALSE(called);
}

}  // namespace
