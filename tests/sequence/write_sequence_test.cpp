#include "sequence/write_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <tuple>

#include "held_line.h"
#include "sequence_fakes.h"

namespace tolvane {
namespace {

using testing::FakePort;
using testing::FakeQueue;
using testing::FakeView;
using testing::TestClock;

class WriteSequenceTest : public ::testing::Test {
 protected:
  WriteSequenceTest() { LoadImages({1, 2, 3, 4}, {{4096, {0x12, 0x34}}}); }

  // A framed boot program and a firmware image with the given (address, bytes) records.
  void LoadImages(const std::vector<uint8_t>& program,
                  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
    boot.Clear();
    echo.Clear();
    std::vector<uint8_t> framed(program.size() + 2);
    framed[0] = static_cast<uint8_t>(program.size() >> 8);
    framed[1] = static_cast<uint8_t>(program.size());
    std::copy(program.begin(), program.end(), framed.begin() + 2);
    boot.Write(framed.data(), framed.size());
    echo.Write(framed.data(), framed.size());
    mot.Clear();
    std::vector<uint8_t> blank(0x40000, 0xFF);
    mot.Write(blank.data(), blank.size());
    for (const auto& [address, bytes] : records) {
      mot.SetPosition(address);
      mot.Write(bytes.data(), bytes.size());
    }
  }

  // Runs queued steps one by one until `state` is current (or nothing is left).
  bool RunTo(int state, int limit = 100000) {
    while (seq.WriteState() != state && limit-- > 0) {
      if (!queue.RunOne()) return false;
    }
    return seq.WriteState() == state;
  }
  // Runs the rest of a run, a millisecond a step: after the last block the walk
  // waits a while for an answer that comes late.
  bool Finish() {
    for (int limit = 100000; seq.WriteState() != 999 && limit > 0; --limit) {
      clock.Advance(1);
      if (!queue.RunOne()) return false;
    }
    return seq.WriteState() == 999;
  }
  void RunSteps(int n) {
    for (int i = 0; i < n; ++i) queue.RunOne();
  }
  // Answers come no sooner than what they answer has crossed the wire: a block
  // packet takes 11.5 ms at 115200 bit/s.
  static constexpr uint32_t kPacketWireMs = 12;
  void Feed(std::initializer_list<uint8_t> bytes) {
    clock.Advance(kPacketWireMs);
    for (uint8_t b : bytes) seq.HandleByte(b);
  }
  // The echo once it has all come back: 11 bits a byte at the boot-mode rate.
  void FeedEcho() {
    clock.Advance(static_cast<uint32_t>(echo.Size() * 11 * 1000 / seq.BootBitRate() + 1));
    for (uint8_t b : echo.Bytes()) seq.HandleByte(b);
  }
  // Drives a run to the given waiting state with the target answering everything.
  void DriveTo(int state) {
    seq.ButtonStartClick();
    ASSERT_TRUE(RunTo(12));
    if (state == 12) return;
    Feed({0x00});
    ASSERT_TRUE(RunTo(16));
    if (state == 16) return;
    Feed({0xAA});
    ASSERT_TRUE(RunTo(24));
    if (state == 24) return;
    FeedEcho();
    ASSERT_TRUE(RunTo(26));
    if (state == 26) return;
    Feed({0xAA});
    ASSERT_TRUE(RunTo(52));
    if (state == 52) return;
    Feed({0xCD});
    ASSERT_TRUE(RunTo(64));
  }
  void ExpectIdleAfterFailure() {
    EXPECT_EQ(seq.WriteState(), 999);
    EXPECT_TRUE(view.startEnabled);
    EXPECT_FALSE(view.abortEnabled);
    EXPECT_FALSE(seq.AbortRequest());
    EXPECT_EQ(port.bitRate, 19200);
    EXPECT_EQ(port.stopBit, csb2);
    ASSERT_GE(port.log.size(), 2u);
    EXPECT_EQ(port.log[port.log.size() - 2], "stop:2");
    EXPECT_EQ(port.log.back(), "rate:19200");
  }
  std::vector<std::string> ShownSince(std::size_t from) const {
    return {view.shown.begin() + static_cast<std::ptrdiff_t>(from), view.shown.end()};
  }

  ByteStream boot, echo, mot;
  FakeView view;
  FakePort port;
  TestClock clock;
  FakeQueue queue;
  WriteSequence seq{view, port, clock, queue, boot, echo, mot};
};

TEST_F(WriteSequenceTest, FullRunSendsEveryExchangeInOrderAndCompletes) {
  DriveTo(64);
  Feed({0xAA});
  ASSERT_TRUE(Finish());

  ASSERT_EQ(port.writes.size(), 5u);
  EXPECT_EQ(port.writes[0], std::vector<uint8_t>{0x00});
  EXPECT_EQ(port.writes[1], std::vector<uint8_t>{0x55});
  EXPECT_EQ(port.writes[2], echo.Bytes());
  EXPECT_EQ(port.writes[3], std::vector<uint8_t>{0xAB});
  const auto& packet = port.writes[4];
  ASSERT_EQ(packet.size(), 133u);
  EXPECT_EQ(packet[0], 0x00);
  EXPECT_EQ(packet[1], 0x10);
  EXPECT_EQ(packet[2], 0x00);
  EXPECT_EQ(packet[3], 0x12);
  EXPECT_EQ(packet[4], 0x34);
  EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
  EXPECT_TRUE(view.startEnabled);
  EXPECT_FALSE(view.abortEnabled);
  EXPECT_EQ(view.shown.back(), "beep");
  EXPECT_EQ(view.markers, 1);
  EXPECT_EQ(view.progress, 0);
  EXPECT_EQ(view.progressMax, 2048);
  // The line stays at the firmware settings after completion.
  EXPECT_EQ(port.bitRate, 115200);
  EXPECT_EQ(port.stopBit, csb1);
}

TEST_F(WriteSequenceTest, StatusTextsFollowThePhases) {
  DriveTo(64);
  std::vector<std::string> statuses;
  for (const auto& s : view.shown) {
    if (s.rfind("status:", 0) == 0) statuses.push_back(s.substr(7));
  }
  const std::vector<std::string> expected = {
      "Now Adjusting BitRate ....",    "Waiting erase...",   "Prepare the boot program",
      "Transmit the boot program",     "Change the BitRate", "Prepare the Firmware",
      "Changed the BitRate to 115kbps"};
  ASSERT_GE(statuses.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), statuses.begin()));
  // Blocks before the data at 4096 are skipped one by one, then the block is written.
  EXPECT_EQ(statuses[expected.size()], "Skip adrs 00000000");
  EXPECT_EQ(statuses.back(), "Write adrs 00001000");
}

TEST_F(WriteSequenceTest, StartWithoutImagesShowsOnlyTheFirstMissingFile) {
  boot.Clear();
  mot.Clear();
  seq.ButtonStartClick();
  EXPECT_EQ(view.shown, std::vector<std::string>{"box:Not Found Boot File"});
  EXPECT_TRUE(queue.calls.empty());

  LoadImages({1}, {});
  mot.Clear();
  view.shown.clear();
  seq.ButtonStartClick();
  EXPECT_EQ(view.shown, std::vector<std::string>{"box:Not Found Firmware File"});
  EXPECT_TRUE(queue.calls.empty());
}

TEST_F(WriteSequenceTest, StartResetsTheControlsAndPutsTheLineIntoBootMode) {
  seq.ButtonStartClick();
  EXPECT_FALSE(view.startEnabled);
  EXPECT_TRUE(view.abortEnabled);
  EXPECT_EQ(view.monitorClears, 1);
  EXPECT_EQ(view.progress, 0);
  queue.RunOne();
  EXPECT_EQ(port.log, (std::vector<std::string>{"stop:2", "rate:19200"}));
  EXPECT_EQ(clock.Pauses(), std::vector<uint32_t>{500});
  EXPECT_EQ(seq.WriteState(), 10);
}

TEST_F(WriteSequenceTest, AnAnswerToTheFirstZeroMovesOnWithoutASecond) {
  DriveTo(12);
  Feed({0x00});
  ASSERT_TRUE(RunTo(16));
  EXPECT_EQ(port.writes.front(), std::vector<uint8_t>{0x00});
  EXPECT_EQ(port.writes[1], std::vector<uint8_t>{0x55});
}

TEST_F(WriteSequenceTest, ZeroIsResentEvery500msUntilTheLimit) {
  DriveTo(12);
  const uint32_t start = clock.Tick();
  std::size_t zeros = 1;
  while (seq.WriteState() != 999) {
    clock.Advance(1);
    queue.RunOne();
    if (port.writes.size() > zeros) {
      ++zeros;
      EXPECT_EQ(port.writes.back(), std::vector<uint8_t>{0x00});
    }
    ASSERT_LT(clock.Tick() - start, 20000u);
  }
  // One at the start, then one each time more than 500 ms have passed.
  EXPECT_EQ(zeros, 20u);
  EXPECT_EQ(view.shown.back(), "status:Adjust BitRate ERROR!!");
}

// A station waiting for its next board: no limit, 0x00 every 500 ms until one answers.
TEST_F(WriteSequenceTest, WaitingForABoardResendsZeroPastTheLimitUntilAnAnswer) {
  seq.SetWaitForBoard(true);
  DriveTo(12);
  const uint32_t start = clock.Tick();
  while (clock.Tick() - start < 60000) {
    if (const auto rest = queue.NextRest()) clock.Advance(*rest);
    ASSERT_TRUE(queue.RunOne());
    ASSERT_NE(seq.WriteState(), 999) << view.status;
  }
  EXPECT_EQ(port.writes.size(), 60000u / 501 + 1);
  ASSERT_TRUE(RunTo(12));
  Feed({0x00});
  EXPECT_TRUE(RunTo(16));
}

// A board that answers but never locks (a slow clock at the wrong boot rate) is a
// board: from its first byte it has the 10 s any board has, then fails.
TEST_F(WriteSequenceTest, WaitingForABoardEndsTenSecondsAfterABoardThatNeverLocks) {
  seq.SetWaitForBoard(true);
  DriveTo(12);
  const uint32_t start = clock.Tick();
  while (clock.Tick() - start < 30000) {
    if (const auto rest = queue.NextRest()) clock.Advance(*rest);
    ASSERT_TRUE(queue.RunOne());
  }
  EXPECT_FALSE(seq.BoardHeard());
  ASSERT_TRUE(RunTo(12));
  Feed({0x80});  // a mis-sampled 0x00
  EXPECT_TRUE(seq.BoardHeard());
  const uint32_t heard = clock.Tick();
  while (seq.WriteState() != 999) {
    if (const auto rest = queue.NextRest()) clock.Advance(*rest);
    ASSERT_TRUE(queue.RunOne());
    if (seq.WriteState() == 12 && clock.Tick() - heard < 9000) Feed({0x80});
    ASSERT_LT(clock.Tick() - heard, 20000u);
  }
  EXPECT_GT(clock.Tick() - heard, 10000u);
  EXPECT_LE(clock.Tick() - heard, 10501u);
  EXPECT_EQ(view.status, "Adjust BitRate ERROR!!");
}

// The chip's lock is a 0x00 received without error: a break or a framing or parity
// error also reads as 0x00 (a floating or unpowered line), and is no lock.
struct LockCase {
  const char* name;
  std::vector<std::pair<uint8_t, bool>> bytes;  // each with whether a line error came with it
  bool locks;
};

void PrintTo(const LockCase& c, std::ostream* os) {
  *os << c.name;
}

class LockTest : public WriteSequenceTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockTest, OnlyACleanZeroIsTheLock) {
  const LockCase& c = GetParam();
  DriveTo(12);
  const uint32_t start = clock.Tick();
  for (const auto& [b, lineError] : c.bytes) seq.HandleByte(b, lineError);
  while (seq.WriteState() == 12 || seq.WriteState() == 10) {
    if (const auto rest = queue.NextRest()) clock.Advance(*rest);
    ASSERT_TRUE(queue.RunOne());
  }
  std::size_t zeros = 0;
  for (const auto& w : port.writes) zeros += w == std::vector<uint8_t>{0x00} ? 1 : 0;
  if (c.locks) {
    EXPECT_EQ(seq.WriteState(), 14);
    EXPECT_EQ(clock.Tick(), start);
    EXPECT_EQ(zeros, 1u);
  } else {
    // 0x00 goes on every 500 ms until the run's limit.
    EXPECT_EQ(zeros, 20u);
    EXPECT_EQ(view.shown.back(), "status:Adjust BitRate ERROR!!");
    ExpectIdleAfterFailure();
    EXPECT_EQ(port.writes.size(), zeros) << "nothing but 0x00 was sent";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lock, LockTest,
    ::testing::Values(LockCase{"CleanZero", {{0x00, false}}, true},
                      LockCase{"ZeroWithALineError", {{0x00, true}}, false},
                      LockCase{"ZerosWithLineErrors", {{0x00, true}, {0x00, true}}, false},
                      LockCase{
                          "ZeroWithALineErrorThenACleanOne", {{0x00, true}, {0x00, false}}, true},
                      LockCase{"OtherBytes", {{0x80, false}, {0xFF, false}}, false}),
    [](const ::testing::TestParamInfo<LockCase>& p) { return std::string(p.param.name); });

// Drives the clock by the queue's rests alone, as a real queue would rest: the wait
// for a silent target must come out as it does checked every millisecond, in a
// handful of checks.
struct SilentCase {
  const char* name;
  uint32_t startTick;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.name;
}

class SilentTargetTest : public WriteSequenceTest,
                         public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTargetTest, RestsCarryTheWaitToEachResendAndTheLimit) {
  clock.Set(GetParam().startTick);
  DriveTo(12);
  const uint32_t start = clock.Tick();  // the first 0x00 went at the run's start tick
  std::vector<uint32_t> zeros = {0};
  uint32_t failedAt = 0;
  int steps = 0;
  while (seq.WriteState() != 999) {
    if (const auto rest = queue.NextRest()) clock.Advance(*rest);
    const uint32_t before = clock.Tick();
    ASSERT_TRUE(queue.RunOne());
    ++steps;
    if (port.writes.size() > zeros.size()) zeros.push_back(clock.Tick() - start);
    if (seq.WriteState() == 999) failedAt = before - start;
    ASSERT_LT(steps, 1000);
  }
  std::vector<uint32_t> expected;
  for (uint32_t t = 0; t <= 10000; t += 501) expected.push_back(t);
  EXPECT_EQ(zeros, expected);
  EXPECT_EQ(failedAt, 10001u);
  EXPECT_EQ(view.status, "Adjust BitRate ERROR!!");
  // Each re-send costs a check, the send and the check after it.
  EXPECT_LE(steps, 3 * static_cast<int>(expected.size()) + 2);
}

INSTANTIATE_TEST_SUITE_P(Ticks, SilentTargetTest,
                         ::testing::Values(SilentCase{"Plain", 1000},
                                           SilentCase{"AcrossTheWrap", 0xFFFFF000u}),
                         [](const auto& p) { return std::string(p.param.name); });

template <typename Case>
std::string StateName(const ::testing::TestParamInfo<Case>& param) {
  return "State" + std::to_string(param.param.state);
}

struct LimitCase {
  int state;
  uint32_t limit;
  const char* message;
  std::vector<const char*> order;  // "beep", "box", "status"
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << "state " << c.state << " past " << c.limit << " ms: " << c.message;
}

class TimeLimitTest : public WriteSequenceTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TimeLimitTest, PassesOneMillisecondAfterTheLimitWithTheSitesOrder) {
  const LimitCase& c = GetParam();
  DriveTo(c.state);
  queue.Clear();
  const uint32_t base = clock.Tick();
  // Waits are measured from the tick taken when the state was entered; no time has
  // passed since then in these fakes.
  clock.Set(base + c.limit);
  seq.WriteStep();
  EXPECT_EQ(seq.WriteState(), c.state == 12 ? 10 : c.state) << "failed at the limit itself";
  if (c.state == 12) {
    queue.Clear();
    seq.WriteStep();  // resends 0x00; the limit still counts from the run's start
  }
  const std::size_t before = view.shown.size();
  clock.Set(base + c.limit + 1);
  seq.WriteStep();
  std::vector<std::string> expected;
  for (const char* what : c.order) {
    const std::string w = what;
    expected.push_back(w == "beep" ? "beep" : w + ":" + c.message);
  }
  EXPECT_EQ(ShownSince(before), expected);
  ExpectIdleAfterFailure();
}

INSTANTIATE_TEST_SUITE_P(
    Sites, TimeLimitTest,
    ::testing::Values(
        LimitCase{12, 10000, "Adjust BitRate ERROR!!", {"beep", "box", "status"}},
        LimitCase{16, 10000, "Erase TIME OUT !!!", {"beep", "box", "status"}},
        LimitCase{24, 8000, "Transmit the boot program TIME OUT !!!", {"beep", "status", "box"}},
        LimitCase{
            26, 5000, "Incomplete transmitting the boot program !!!", {"status", "beep", "box"}},
        LimitCase{52, 10000, "Incomplete preparing the Firmware !!!", {"beep", "status", "box"}},
        LimitCase{64, 10000, "Write TIME OUT !!!", {"beep", "box"}}),
    StateName<LimitCase>);

// A waiting check asks to rest until the first moment a check can come out
// differently: its next re-send or its limit, whichever is nearer.
struct RestCase {
  int state;
  uint32_t passed;  // since the wait began
  uint32_t rest;
};

void PrintTo(const RestCase& c, std::ostream* os) {
  *os << "state " << c.state << ", " << c.passed << " ms in";
}

class RestTest : public WriteSequenceTest, public ::testing::WithParamInterface<RestCase> {};

TEST_P(RestTest, RestsUntilTheCheckCanChangeSomething) {
  const RestCase& c = GetParam();
  DriveTo(c.state);
  clock.Advance(c.passed);
  int limit = 20;
  while (!queue.NextRest() && limit-- > 0) ASSERT_TRUE(queue.RunOne());
  ASSERT_EQ(seq.WriteState(), c.state);
  EXPECT_EQ(queue.NextRest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Waits, RestTest,
                         ::testing::Values(RestCase{12, 0, 501}, RestCase{12, 300, 201},
                                           RestCase{12, 500, 1}, RestCase{16, 0, 10001},
                                           RestCase{16, 9999, 2}, RestCase{24, 0, 8001},
                                           RestCase{26, 0, 5001}, RestCase{52, 0, 10001},
                                           RestCase{64, 0, 10001}, RestCase{64, 4000, 6001}),
                         [](const ::testing::TestParamInfo<RestCase>& p) {
                           return "State" + std::to_string(p.param.state) + "After" +
                                  std::to_string(p.param.passed) + "ms";
                         });

TEST_F(WriteSequenceTest, TheResendWaitRestsNoLongerThanTheRunsLimit) {
  DriveTo(12);
  // Late in the wait the run's limit is nearer than the next re-send.
  clock.Advance(9800);
  queue.Clear();
  seq.WriteStep();  // re-sends: state 10
  seq.WriteStep();  // sends 0x00 again
  queue.Clear();
  seq.WriteStep();
  EXPECT_EQ(seq.WriteState(), 12);
  EXPECT_EQ(queue.NextRest(), 201u);
}

TEST_F(WriteSequenceTest, ElapsedTimeIsRightAcrossTheTickWrapAround) {
  DriveTo(12);
  Feed({0x00});
  clock.Set(0xFFFFF000u);
  ASSERT_TRUE(RunTo(16));
  const uint32_t sent = clock.Tick();
  clock.Set(sent + 10000);  // wraps past 0
  ASSERT_LT(clock.Tick(), sent);
  seq.WriteStep();
  EXPECT_EQ(seq.WriteState(), 16);
  clock.Set(sent + 10001);
  seq.WriteStep();
  EXPECT_EQ(seq.WriteState(), 999);
  EXPECT_EQ(view.status, "Erase TIME OUT !!!");
}

struct ByteFailure {
  int state;
  uint8_t byte;
  const char* message;
  std::vector<std::string> shown;
};

void PrintTo(const ByteFailure& c, std::ostream* os) {
  *os << "state " << c.state << " answered " << int{c.byte} << ": " << c.message;
}

class ByteFailureTest : public WriteSequenceTest,
                        public ::testing::WithParamInterface<ByteFailure> {};

TEST_P(ByteFailureTest, FailsAtOnceWithTheSitesOrder) {
  const ByteFailure& c = GetParam();
  DriveTo(c.state);
  const std::size_t before = view.shown.size();
  Feed({c.byte});
  EXPECT_EQ(ShownSince(before), c.shown);
  ExpectIdleAfterFailure();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ByteFailureTest,
    ::testing::Values(
        ByteFailure{
            16, 0xFF, "Erase ERROR !!!", {"beep", "box:Erase ERROR !!!", "status:Erase ERROR !!!"}},
        // The chip's boot mode erases after the download and reports a
        // failed erase where the start answer is due.
        ByteFailure{
            26, 0xFF, "Erase ERROR !!!", {"beep", "box:Erase ERROR !!!", "status:Erase ERROR !!!"}},
        ByteFailure{64, 0xFF, "Write ERROR !!!", {"beep", "box:Write ERROR !!!"}}),
    StateName<ByteFailure>);

class PortLostTest : public WriteSequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(PortLostTest, HangUpEndsTheRunAtOnceWithoutTouchingTheLine) {
  DriveTo(GetParam());
  const std::size_t shownBefore = view.shown.size();
  const std::size_t logBefore = port.log.size();
  port.lost = true;
  seq.PortLost();
  const std::string message = "Port lost: COM3 (/dev/ttyUSB0)";
  EXPECT_EQ(ShownSince(shownBefore),
            (std::vector<std::string>{"beep", "status:" + message, "box:" + message}));
  EXPECT_EQ(seq.WriteState(), 999);
  EXPECT_FALSE(seq.Running());
  EXPECT_TRUE(view.startEnabled);
  EXPECT_FALSE(view.abortEnabled);
  // Setting a vanished device's line would only raise a second error.
  EXPECT_EQ(port.log.size(), logBefore);
  // The steps still queued end in the idle state.
  EXPECT_FALSE(RunTo(-1));
  EXPECT_EQ(ShownSince(shownBefore).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(WaitingStates, PortLostTest, ::testing::Values(12, 16, 24, 26, 52, 64),
                         [](const auto& param) { return "State" + std::to_string(param.param); });

TEST_F(WriteSequenceTest, PortLostBetweenRunsChangesNothing) {
  port.lost = true;
  seq.PortLost();
  EXPECT_TRUE(view.shown.empty());
  EXPECT_EQ(seq.WriteState(), 0);
  EXPECT_TRUE(view.startEnabled);
}

// The device can vanish before its hang-up is reported: the next step, or a
// setting that fails, is then the lost port and not an error of its own.
TEST_F(WriteSequenceTest, AVanishedDeviceEndsTheRunBeforeItsHangUpIsReported) {
  DriveTo(26);
  port.vanishOnSetting = true;
  Feed({0xAA});  // state 40 next, which sets the line
  ASSERT_TRUE(RunTo(999));
  EXPECT_EQ(view.status, "Port lost: COM3 (/dev/ttyUSB0)");
  EXPECT_TRUE(view.startEnabled);

  // Started again on the same dead port: it fails at the first step, without
  // an exception from the line settings.
  view.shown.clear();
  seq.ButtonStartClick();
  ASSERT_TRUE(RunTo(999));
  EXPECT_EQ(view.shown, (std::vector<std::string>{"beep", "status:Port lost: COM3 (/dev/ttyUSB0)",
                                                  "box:Port lost: COM3 (/dev/ttyUSB0)"}));
  EXPECT_FALSE(seq.Running());
}

TEST_F(WriteSequenceTest, AFailureEndingOnAVanishedDeviceRaisesNoSecondError) {
  DriveTo(64);
  port.lost = true;
  const std::size_t before = view.shown.size();
  EXPECT_NO_THROW(Feed({0xFF}));
  EXPECT_EQ(ShownSince(before), (std::vector<std::string>{"beep", "box:Write ERROR !!!"}));
  EXPECT_TRUE(view.startEnabled);
  // Its hang-up, reported afterwards, finds the run over.
  seq.PortLost();
  EXPECT_EQ(ShownSince(before).size(), 2u);
}

TEST_F(WriteSequenceTest, OtherBytesInWaitingStatesAreIgnored) {
  DriveTo(16);
  Feed({0x00, 0x55, 0xCD});
  EXPECT_EQ(seq.WriteState(), 16);
  Feed({0xAA});
  EXPECT_EQ(seq.WriteState(), 20);
}

TEST_F(WriteSequenceTest, StartWaitIgnoresBytesOtherThanItsTwoAnswers) {
  DriveTo(26);
  Feed({0x00, 0x55, 0xCD, 0xFE});
  RunSteps(3);
  EXPECT_EQ(seq.WriteState(), 26);
  Feed({0xFF});
  EXPECT_EQ(seq.WriteState(), 999);
  EXPECT_EQ(port.writes.size(), 3u) << "nothing is sent after the failed erase";
}

// A board that cannot lock at 19200 runs its boot mode at 9600; the window never
// changes the rate, so 19200 stays the default.
class BootRateTest : public WriteSequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(BootRateTest, BootModeAndEveryReturnToItUseTheBootRate) {
  const int rate = GetParam();
  if (rate != WriteSequence::kDefaultBootBitRate) seq.SetBootBitRate(rate);
  EXPECT_EQ(seq.BootBitRate(), rate);
  const std::vector<std::string> bootLine = {"stop:2", "rate:" + std::to_string(rate)};

  DriveTo(16);
  ASSERT_GE(port.log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(port.log.begin(), port.log.begin() + 2), bootLine);

  // After a failure ...
  port.log.clear();
  Feed({0xFF});
  EXPECT_EQ(port.log, bootLine);

  // ... after a stop ...
  DriveTo(26);
  port.log.clear();
  seq.ButtonAbortClick();
  ASSERT_TRUE(RunTo(999, 5));
  EXPECT_EQ(port.log, bootLine);

  // ... and not in the firmware phase, which stays at 115200.
  DriveTo(64);
  EXPECT_EQ(port.bitRate, 115200);
  Feed({0xAA});
  ASSERT_TRUE(Finish());
  EXPECT_EQ(port.bitRate, 115200);
}

// The echo limit is 8 s of wire time at 19200 bit/s; at 9600 the same program takes twice
// as long, and so may its echo.
TEST_P(BootRateTest, EchoLimitScalesWithTheWireTime) {
  const int rate = GetParam();
  seq.SetBootBitRate(rate);
  const uint32_t limit = 8000u * static_cast<uint32_t>(19200 / rate);
  DriveTo(24);
  const uint32_t base = clock.Tick();
  int steps = 20;
  while (!queue.NextRest() && steps-- > 0) ASSERT_TRUE(queue.RunOne());
  EXPECT_EQ(queue.NextRest(), limit + 1);
  clock.Set(base + limit);
  seq.WriteStep();
  EXPECT_EQ(seq.WriteState(), 24) << "failed at the limit itself";
  clock.Set(base + limit + 1);
  seq.WriteStep();
  EXPECT_EQ(seq.WriteState(), 999);
}

INSTANTIATE_TEST_SUITE_P(Rates, BootRateTest, ::testing::Values(19200, 9600),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Rate" + std::to_string(param.param);
                         });

TEST_F(WriteSequenceTest, BytesInStatesWithoutAByteActionChangeNothing) {
  for (int b : {0x00, 0xAA, 0xCD, 0xFF}) seq.HandleByte(static_cast<uint8_t>(b));
  EXPECT_EQ(seq.WriteState(), 0);
  EXPECT_TRUE(view.shown.empty());
  EXPECT_TRUE(queue.calls.empty());

  DriveTo(64);
  Feed({0xAA});
  ASSERT_TRUE(Finish());
  const auto shown = view.shown;
  const auto writes = port.writes;
  for (int b : {0x00, 0xAA, 0xCD, 0xFF}) seq.HandleByte(static_cast<uint8_t>(b));
  EXPECT_EQ(view.shown, shown);
  EXPECT_EQ(port.writes, writes);
}

TEST_F(WriteSequenceTest, EchoNeedsEveryFramedByteInOrderAndIgnoresMismatches) {
  DriveTo(24);
  ASSERT_EQ(echo.Size(), 6u);
  clock.Advance(100);  // every byte has been on the wire
  for (std::size_t i = 0; i < 5; ++i) {
    seq.HandleByte(0x77);  // garbage between echoes is skipped, not an error
    seq.HandleByte(echo.Bytes()[i]);
    EXPECT_EQ(seq.WriteState(), 24);
  }
  seq.HandleByte(echo.Bytes()[5]);
  EXPECT_EQ(seq.WriteState(), 26);
}

// Nothing is echoed before it has gone out: a byte that matches the expected echo
// sooner than the wire time of everything up to it (11 bits a character at 19200
// bit/s, less a 32nd and 1 ms) is the line's own, and the comparison waits on.
TEST_F(WriteSequenceTest, AnEchoByteBeforeItsWireTimeIsIgnored) {
  std::vector<uint8_t> program(98);
  std::iota(program.begin(), program.end(), uint8_t{1});
  LoadImages(program, {{4096, {0x12, 0x34}}});
  DriveTo(24);
  const uint32_t sent = clock.Tick();
  const std::vector<uint8_t> bytes = echo.Bytes();
  ASSERT_EQ(bytes.size(), 100u);
  // 100 characters take 57.3 ms: the last one counts from 54 ms on.
  clock.Set(sent + 53);
  for (uint8_t b : bytes) seq.HandleByte(b);
  EXPECT_EQ(seq.WriteState(), 24);
  EXPECT_EQ(view.progress, 99);
  clock.Set(sent + 54);
  seq.HandleByte(bytes.back());
  EXPECT_EQ(seq.WriteState(), 26);
}

class StopTest : public WriteSequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopTest, StopInAWaitingStateSuspendsAtTheNextStep) {
  DriveTo(GetParam());
  clock.time = "09:42:10";
  seq.ButtonAbortClick();
  EXPECT_TRUE(seq.AbortRequest());
  EXPECT_EQ(queue.wakes, 1) << "a wait resting until its re-send or limit must see Stop now";
  ASSERT_TRUE(RunTo(999, 5));
  EXPECT_EQ(view.status, "!!! Writing was SUSPENDED !!! 09:41:07 - 09:42:10");
  EXPECT_EQ(view.shown.back(), "beep");
  EXPECT_TRUE(view.startEnabled);
  EXPECT_FALSE(view.abortEnabled);
  EXPECT_FALSE(seq.AbortRequest());
  EXPECT_EQ(port.stopBit, csb2);
  EXPECT_EQ(port.bitRate, 19200);
  EXPECT_EQ(clock.Pauses().back(), 500u);
}

INSTANTIATE_TEST_SUITE_P(WaitingStates, StopTest, ::testing::Values(12, 16, 24, 26, 52, 64),
                         [](const auto& param) { return "State" + std::to_string(param.param); });

TEST_F(WriteSequenceTest, StopAfterTheRunOnlyResetsTheButtons) {
  DriveTo(16);
  Feed({0xFF});
  ASSERT_EQ(seq.WriteState(), 999);
  view.startEnabled = false;
  view.abortEnabled = true;
  const auto shown = view.shown;
  seq.ButtonAbortClick();
  EXPECT_TRUE(view.startEnabled);
  EXPECT_FALSE(view.abortEnabled);
  EXPECT_FALSE(seq.AbortRequest());
  EXPECT_EQ(view.shown, shown);
}

TEST_F(WriteSequenceTest, EmptyFirmwareAtPreparationFailsWithStatusOnly) {
  DriveTo(26);
  mot.Clear();
  Feed({0xAA});
  const std::size_t before = view.shown.size();
  ASSERT_TRUE(RunTo(999));
  EXPECT_EQ(ShownSince(before), (std::vector<std::string>{"status:Change the BitRate", "beep",
                                                          "status:Illegal the Firmware"}));
  ExpectIdleAfterFailure();
}

TEST_F(WriteSequenceTest, EmptyBootImageAtPreparationEndsTheRunInsteadOfResting) {
  DriveTo(16);
  boot.Clear();  // a file without records for this CPU was chosen during the run
  Feed({0xAA});
  ASSERT_TRUE(RunTo(999));
  EXPECT_EQ(view.status, "Not Found Boot File");
  ExpectIdleAfterFailure();
}

TEST_F(WriteSequenceTest, ABootProgramLargerThanTheOldStagingBufferGoesWhole) {
  std::vector<uint8_t> program(10240);
  std::iota(program.begin(), program.end(), uint8_t{0});
  LoadImages(program, {{0, {0}}});
  DriveTo(24);
  ASSERT_EQ(port.writes.size(), 3u);
  EXPECT_EQ(port.writes[2].size(), 10242u);
  EXPECT_EQ(port.writes[2], echo.Bytes());
  EXPECT_EQ(view.progressMax, 10242);
  FeedEcho();
  EXPECT_EQ(seq.WriteState(), 26);
}

TEST_F(WriteSequenceTest, AllBlankImageCompletesWithoutAPacket) {
  LoadImages({1}, {});
  DriveTo(52);
  Feed({0xCD});
  ASSERT_TRUE(RunTo(999));
  EXPECT_EQ(port.writes.size(), 4u);  // 0x00, 0x55, boot program, 0xAB
  int skips = 0;
  std::string last;
  for (const auto& s : view.shown) {
    if (s.rfind("status:Skip adrs ", 0) == 0) {
      ++skips;
      last = s;
    }
  }
  EXPECT_EQ(skips, 2048);
  EXPECT_EQ(last, "status:Skip adrs 0003FF80");
  EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
}

// A block's ten seconds are the chip's: they count from its packet leaving the port,
// and time in which the engine itself did not run (a suspended process) is not
// counted against it. Each row drives the wait with checks as the queue would run them.
struct HeldCase {
  const char* name;
  // "check": the next check runs (the clock moved to its due time first when "due");
  // "+N": N ms pass; "pending" / "left": the port holds the packet / it has left;
  // "answer": the chip's 0xAA arrives.
  std::vector<std::string> script;
  const char* ending;  // "answered" or "Write TIME OUT !!!"
  // Since the packet was handed over, when it timed out (and the failure's 500 ms
  // pause after the line's reset).
  uint32_t failedAfterMs = 0;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class BlockLimitTest : public WriteSequenceTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(BlockLimitTest, CountsOnlyTheChipsTime) {
  const HeldCase& c = GetParam();
  port.holdPackets = true;
  DriveTo(64);
  const uint32_t sent = clock.Tick();
  // Runs what is queued now, as the queue would once the clock has moved; with `toDue`
  // the clock is moved to the resting check's due time first.
  const auto check = [&](bool toDue) {
    ASSERT_FALSE(queue.calls.empty());
    if (toDue && queue.rests.back()) clock.Advance(*queue.rests.back());
    for (std::size_t n = queue.calls.size(); n > 0 && seq.WriteState() == 64; --n) {
      queue.RunOne();
    }
  };
  for (const std::string& step : c.script) {
    if (seq.WriteState() != 64) break;
    if (step == "check") {
      check(false);
    } else if (step == "due") {
      check(true);
    } else if (step == "pending") {
      port.outputPending = true;
    } else if (step == "left") {
      port.outputPending = false;
    } else if (step == "answer") {
      seq.HandleByte(0xAA);
    } else if (step == "until-limit") {
      // Checks as they fall due, until the run has failed or 20 s have passed.
      while (seq.WriteState() == 64 && clock.Tick() - sent < 20000) check(true);
    } else {
      clock.Advance(static_cast<uint32_t>(std::stoul(step.substr(1))));
    }
  }
  if (std::string(c.ending) == "answered") {
    EXPECT_EQ(seq.WriteState(), 60);
    EXPECT_EQ(view.shown.back(), "status:Write adrs 00001000");
  } else {
    EXPECT_EQ(view.shown.back(), std::string("box:") + c.ending);
    EXPECT_EQ(clock.Tick() - sent, c.failedAfterMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BlockLimitTest,
    ::testing::Values(
        // Not yet handed to the line when the process was stopped for 15 s: it goes
        // out afterwards and is answered.
        HeldCase{"PacketHeldWhileSuspended",
                 {"check", "+15000", "check", "left", "due", "+40", "answer"},
                 "answered"},
        // The port had written it by the time the first check after the stop ran.
        HeldCase{"PacketLeftWhileSuspended",
                 {"check", "+15000", "left", "check", "+40", "answer"},
                 "answered"},
        // Answered during the stop, the answer not yet read when the check runs.
        HeldCase{"AnsweredWhileSuspended",
                 {"left", "check", "+25000", "check", "+1", "answer"},
                 "answered"},
        // After the packet has left, the chip has its whole limit.
        HeldCase{"LimitFromLeavingThePort",
                 {"check", "+300", "due", "left", "due", "until-limit"},
                 "Write TIME OUT !!!",
                 340 + 10001 + 500},
        // A packet the port never lets go fails as an unanswered one does.
        HeldCase{"StuckInThePort", {"check", "until-limit"}, "Write TIME OUT !!!", 10001 + 500},
        // Where the port cannot tell, the limit counts from the packet's handing over.
        HeldCase{"PortThatCannotTell",
                 {"left", "check", "until-limit"},
                 "Write TIME OUT !!!",
                 10001 + 500}),
    [](const auto& p) { return std::string(p.param.name); });

// What a run leaves queued is dropped when it ends, before the line goes back to the
// boot-mode settings: a stale packet must not go out at the boot rate.
class EndingPurgeTest : public WriteSequenceTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(EndingPurgeTest, PurgesThePortBeforeTheLineIsReset) {
  const std::string ending = GetParam();
  port.holdPackets = true;
  DriveTo(64);
  if (ending == "Failure") {
    queue.Clear();
    clock.Advance(10001);
    seq.WriteStep();
  } else if (ending == "Suspension") {
    queue.Clear();
    seq.ButtonAbortClick();
    seq.WriteStep();
  } else {
    port.outputPending = false;
    Feed({0xAA});
    ASSERT_TRUE(Finish());
  }
  ASSERT_EQ(seq.WriteState(), 999);
  EXPECT_EQ(port.purges, 1);
  EXPECT_FALSE(port.outputPending);
  if (ending != "Completion") {
    ASSERT_EQ(port.purgedAt.size(), 1u);
    ASSERT_GE(port.log.size(), port.purgedAt[0] + 2);
    EXPECT_EQ(port.log[port.purgedAt[0]], "stop:2");
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingPurgeTest,
                         ::testing::Values("Failure", "Suspension", "Completion"));

TEST_F(WriteSequenceTest, StepsInFlightStayBoundedOverAFullImage) {
  std::vector<uint8_t> full(0x40000);
  std::iota(full.begin(), full.end(), uint8_t{0});
  LoadImages({1}, {{0, full}});
  DriveTo(64);
  // Each answered wait of the earlier phases leaves one more step in flight; the
  // block walk must not add one per block.
  const int beforeBlocks = seq.MaxStepsInFlight();
  EXPECT_LE(beforeBlocks, 8);
  int blocks = 0;
  int mostDuringBlocks = 0;
  while (seq.WriteState() != 999) {
    if (seq.WriteState() == 64) {
      // The wait spins a few times before the answer comes; an early and a doubled
      // answer come with it.
      RunSteps(3);
      port.outputPending = true;
      seq.HandleByte(0xAA);
      port.outputPending = false;
      clock.Advance(kPacketWireMs);
      seq.HandleByte(0xAA);
      seq.HandleByte(0xAA);
      ++blocks;
    }
    if (blocks > 8) mostDuringBlocks = std::max(mostDuringBlocks, seq.StepsInFlight());
    clock.Advance(1);
    ASSERT_TRUE(queue.RunOne());
  }
  EXPECT_EQ(blocks, 2048);
  EXPECT_EQ(port.writes.size(), 4u + 2048u);
  EXPECT_EQ(seq.EarlyAnswers(), 2048);
  EXPECT_EQ(seq.SurplusAnswers(), 2048);
  EXPECT_LE(mostDuringBlocks, 2);
  EXPECT_EQ(seq.MaxStepsInFlight(), beforeBlocks);
  RunSteps(10);
  EXPECT_TRUE(queue.calls.empty()) << "steps go on after the run";
}

// A short image reads as erased flash past its end: the last part-block goes
// out padded with 0xFF, the rest is skipped, and the walk still ends at 0x40000.
TEST_F(WriteSequenceTest, ShortFirmwareIsPaddedWithErasedBytesAndTheWalkGoesToTheEnd) {
  LoadImages({1}, {});
  std::vector<uint8_t> image(200);
  std::iota(image.begin(), image.end(), uint8_t{1});
  mot.Clear();
  mot.Write(image.data(), image.size());
  DriveTo(64);
  Feed({0xAA});
  ASSERT_TRUE(RunTo(64));
  Feed({0xAA});
  ASSERT_TRUE(Finish());
  EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
  ASSERT_EQ(port.writes.size(), 4u + 2u);
  const auto& last = port.writes.back();
  ASSERT_EQ(last.size(), 133u);
  EXPECT_EQ(last[1], 0x00);
  EXPECT_EQ(last[2], 0x80);
  EXPECT_TRUE(std::equal(image.begin() + 128, image.end(), last.begin() + 3));
  EXPECT_TRUE(
      std::all_of(last.begin() + 3 + 72, last.begin() + 131, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(mot.Size(), 200u);  // nothing written into the image
}

TEST_F(WriteSequenceTest, FirmwareEmptiedDuringTheBlockWalkEndsTheRunWithItsMessage) {
  LoadImages({1}, {{0, {0x12}}, {0x2000, {0x34}}});
  DriveTo(64);
  mot.Clear();
  const std::size_t shown = view.shown.size();
  Feed({0xAA});
  ASSERT_TRUE(RunTo(999));
  EXPECT_EQ(ShownSince(shown), (std::vector<std::string>{"beep", "status:Illegal the Firmware"}));
  EXPECT_EQ(port.writes.size(), 4u + 1u);  // the first block only
  ExpectIdleAfterFailure();
  RunSteps(10);
  EXPECT_TRUE(queue.calls.empty());
}

// The port raises in the middle of a step (its device went away): the run ends
// there with Start back, and the exception goes on to the front end to show.
struct PortFailureCase {
  const char* name;
  bool stop;  // raised by the suspension ending after Stop rather than by a step of the run
  const char* failAt;
  const char* failure;
  int state;  // the state the run was in when the port raised
};

void PrintTo(const PortFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class PortFailureTest : public WriteSequenceTest,
                        public ::testing::WithParamInterface<PortFailureCase> {};

TEST_P(PortFailureTest, EndsTheRunAndPassesTheExceptionOn) {
  const PortFailureCase& c = GetParam();
  struct LastState final : WriteObserver {
    void StateChanged(int from, int to) override {
      if (to == 999) before = from;
    }
    int before = -1;
  } last;
  seq.SetObserver(&last);
  port.failure = c.failure;
  std::string caught;
  try {
    if (c.stop) {
      DriveTo(64);
      port.failAt = c.failAt;
      seq.ButtonAbortClick();
    } else {
      port.failAt = c.failAt;
      DriveTo(64);
      Feed({0xAA});
    }
    RunTo(999);
  } catch (const ECommError& e) {
    caught = e.what();
  }
  seq.SetObserver(nullptr);
  EXPECT_EQ(caught, c.failure);
  EXPECT_EQ(last.before, c.state);
  EXPECT_EQ(seq.WriteState(), 999);
  EXPECT_FALSE(seq.Running());
  EXPECT_TRUE(view.startEnabled);
  EXPECT_FALSE(view.abortEnabled);
  EXPECT_FALSE(seq.AbortRequest());
  // Steps still queued find the idle state and send nothing.
  const std::size_t writes = port.writes.size();
  RunSteps(20);
  EXPECT_EQ(port.writes.size(), writes);
  EXPECT_TRUE(queue.calls.empty());

  // Start runs again from the beginning.
  DriveTo(64);
  Feed({0xAA});
  ASSERT_TRUE(Finish());
  EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PortFailureTest,
    ::testing::Values(
        PortFailureCase{"BootModeSettings", false, "rate:19200", "Error at BitRate setting", 0},
        PortFailureCase{"SpeedChangeStopBits", false, "stop:0", "Error at StopBit setting", 40},
        PortFailureCase{"SpeedChangeBitRate", false, "rate:115200", "Error at BitRate setting", 40},
        PortFailureCase{"SuspensionEnding", true, "stop:2", "Error at StopBit setting", 72}),
    [](const auto& p) { return std::string(p.param.name); });
// Answers against a port that tells when a packet has left: three blocks in a row
// unless said otherwise, the first packet just handed over when the script starts.
struct AnswerScript {
  const char* name;
  // "left": the packet has left the port (its wire time has passed); "usb": from now
  // on the port counts nothing pending from the moment it has a packet, as a USB
  // adapter does; "next": the walk runs until the next packet is handed over; "end":
  // until it has passed the last block; "+N": N ms pass; otherwise answer bytes that
  // arrive in one read ("AA FF").
  std::vector<std::string> script;
  const char* ending;
  std::vector<std::string> strays;  // "early|surplus <address> <byte>"
  int blocks = 3;
};

void PrintTo(const AnswerScript& c, std::ostream* os) {
  *os << c.name;
}

class StrayRecorder final : public WriteObserver {
 public:
  void StrayAnswer(uint32_t address, uint8_t byte, bool early) override {
    char text[48];
    std::snprintf(text, sizeof text, "%s %u %02X", early ? "early" : "surplus", address, byte);
    strays.push_back(text);
  }
  std::vector<std::string> strays;
};

class AnswerTest : public WriteSequenceTest, public ::testing::WithParamInterface<AnswerScript> {};

TEST_P(AnswerTest, OnlyAnAnswerToAPacketThatHasLeftCounts) {
  const AnswerScript& c = GetParam();
  LoadImages({1}, {{0, std::vector<uint8_t>(static_cast<std::size_t>(c.blocks) * 128, 0x00)}});
  StrayRecorder recorder;
  seq.SetObserver(&recorder);
  port.holdPackets = true;
  DriveTo(64);
  for (const std::string& step : c.script) {
    if (step == "left") {
      port.outputPending = false;
      clock.Advance(kPacketWireMs);
    } else if (step == "usb") {
      port.holdPackets = false;
      port.outputPending = false;
    } else if (step == "next") {
      const std::size_t sent = port.writes.size();
      // The walk's wait after its last block, if it gets there, does not end by itself.
      for (int limit = 100000; port.writes.size() == sent && seq.WriteState() != 999; --limit) {
        ASSERT_GT(limit, 0) << "no next packet";
        ASSERT_TRUE(queue.RunOne());
      }
    } else if (step == "end") {
      while (mot.Position() < WriteSequence::kFlashEnd) ASSERT_TRUE(queue.RunOne());
      RunSteps(5);
      ASSERT_EQ(seq.WriteState(), 60);
    } else if (step.front() == '+') {
      clock.Advance(static_cast<uint32_t>(std::stoul(step.substr(1))));
      RunSteps(1);
    } else {
      for (std::size_t i = 0; i < step.size(); i += 3) {
        seq.HandleByte(static_cast<uint8_t>(std::stoi(step.substr(i, 2), nullptr, 16)));
      }
    }
  }
  ASSERT_TRUE(Finish());
  if (std::string(c.ending) == "complete") {
    EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
    EXPECT_EQ(port.writes.size(), 4u + static_cast<std::size_t>(c.blocks));
  } else {
    EXPECT_EQ(view.shown.back(), std::string("box:") + c.ending);
    ExpectIdleAfterFailure();
  }
  EXPECT_EQ(recorder.strays, c.strays);
  const auto count = [&](const char* kind) {
    return static_cast<int>(
        std::count_if(recorder.strays.begin(), recorder.strays.end(),
                      [&](const std::string& s) { return s.rfind(kind, 0) == 0; }));
  };
  EXPECT_EQ(seq.EarlyAnswers(), count("early"));
  EXPECT_EQ(seq.SurplusAnswers(), count("surplus"));
}

INSTANTIATE_TEST_SUITE_P(
    Walk, AnswerTest,
    ::testing::Values(
        AnswerScript{"DoubledAnswerWhileTheNextPacketGoesOut",
                     {"left", "AA", "next", "AA", "left", "AA", "next", "left", "FF"},
                     "Write ERROR !!!",
                     {"early 128 AA"}},
        AnswerScript{"DoubledAnswerInOneRead",
                     {"left", "AA AA", "next", "left", "AA", "next", "left", "FF"},
                     "Write ERROR !!!",
                     {"surplus 0 AA"}},
        AnswerScript{"EarlyAnswerToTheLastPacket",
                     {"left", "AA", "next", "left", "AA", "next", "AA", "left", "FF"},
                     "Write ERROR !!!",
                     {"early 256 AA"}},
        AnswerScript{"EarlyAnswerThenTheRealOne",
                     {"AA", "left", "AA", "next", "left", "AA", "next", "left", "AA"},
                     "complete",
                     {"early 0 AA"}},
        AnswerScript{"EarlyRefusalIsTheLinesEchoNotTheAnswer",
                     {"FF", "left", "AA", "next", "left", "AA", "next", "left", "AA"},
                     "complete",
                     {"early 0 FF"}},
        AnswerScript{"SurplusAnswerAfterTheLastPacketIsIgnored",
                     {"left", "AA", "next", "left", "AA", "next", "left", "AA AA"},
                     "complete",
                     {"surplus 256 AA"}},
        AnswerScript{
            "SurplusRefusalEndsTheRun", {"left", "AA FF"}, "Write ERROR !!!", {"surplus 0 FF"}},
        // Where the port cannot tell (a pseudo-terminal), a stray answer is
        // taken and the others come one behind: the last block's refusal
        // comes after the walk.
        AnswerScript{"RefusalOneBehindAfterTheLastPacket",
                     {"left", "AA", "next", "left", "AA", "next", "left", "AA", "end", "+40", "FF"},
                     "Write ERROR !!!",
                     {"surplus 256 FF"}},
        AnswerScript{"AnswersTwoBehindAfterTheLastPacket",
                     {"left", "AA", "next", "left", "AA", "next", "left", "AA", "end", "+40", "AA",
                      "+40", "FF"},
                     "Write ERROR !!!",
                     {"surplus 256 AA", "surplus 256 FF"}},
        // A doubled 0xAA was taken as the next block's answer: the real answer of
        // that block, a refusal, comes while the packet after it goes out.
        AnswerScript{"RefusalOneBehindWhileTheNextPacketGoesOut",
                     {"left", "AA", "next", "FF", "left", "AA", "next", "left", "AA"},
                     "Write ERROR !!!",
                     {"early 128 FF"}},
        // A USB adapter's count says nothing is pending once it holds the packet:
        // the packet's wire time tells an early or a doubled answer all the same.
        AnswerScript{"UsbAdapterEarlyAnswerThenTheRealOne",
                     {"usb", "AA", "+12", "AA", "next", "+12", "AA", "next", "+12", "AA"},
                     "complete",
                     {"early 0 AA"}},
        AnswerScript{"UsbAdapterDoubledAnswerWhileTheNextPacketGoesOut",
                     {"usb", "+12", "AA", "next", "AA", "+12", "AA", "next", "+12", "FF"},
                     "Write ERROR !!!",
                     {"early 128 AA"}},
        AnswerScript{"UsbAdapterRefusalOneBehind",
                     {"usb", "+12", "AA", "next", "+5", "FF", "+12", "AA", "next", "+12", "AA"},
                     "Write ERROR !!!",
                     {"early 128 FF"}},
        // A boot program that answers 0xAA on a packet's address, on a chip that
        // takes 60 ms (or 150 ms) a block: the real answer, a refusal, comes later
        // than the walk's short wait after its last block.
        AnswerScript{"SlowChipEarlyAnswerThenRefusalOfItsOnlyBlock",
                     {"usb", "AA", "+72", "FF"},
                     "Write ERROR !!!",
                     {"early 0 AA"},
                     1},
        AnswerScript{"SlowerChipEarlyAnswerThenRefusalOfItsOnlyBlock",
                     {"usb", "AA", "+162", "FF"},
                     "Write ERROR !!!",
                     {"early 0 AA"},
                     1},
        AnswerScript{
            "SlowChipEveryPacketAnsweredEarlyThenRefused",
            {"usb", "AA", "+72", "AA", "next", "AA", "+72", "AA", "next", "AA", "+72", "FF"},
            "Write ERROR !!!",
            {"early 0 AA", "early 128 AA", "early 256 AA"}},
        AnswerScript{
            "SlowChipEveryPacketAnsweredEarly",
            {"usb", "AA", "+72", "AA", "next", "AA", "+72", "AA", "next", "AA", "+72", "AA"},
            "complete",
            {"early 0 AA", "early 128 AA", "early 256 AA"}},
        // An answer taken after the packet's wire time may still be a stray one: once
        // strays have been heard, the last block's verdict is awaited as long as any
        // block's answer is.
        AnswerScript{"StrayTakenForTheLastBlockDoesNotShortenTheWait",
                     {"usb", "AA", "+72", "AA", "next", "+12", "AA", "end", "+3000", "FF"},
                     "Write ERROR !!!",
                     {"early 0 AA", "surplus 128 FF"},
                     2}),
    [](const ::testing::TestParamInfo<AnswerScript>& param) { return param.param.name; });

TEST_F(WriteSequenceTest, TheWalkEndsTwiceTheLongestAnswerTimeAfterTheLastAnswer) {
  DriveTo(64);
  clock.Advance(600 - kPacketWireMs);
  Feed({0xAA});  // 600 ms after the packet
  const uint32_t answered = clock.Tick();
  while (mot.Position() < WriteSequence::kFlashEnd) ASSERT_TRUE(queue.RunOne());
  clock.Set(answered + 1200);
  RunSteps(3);
  EXPECT_EQ(seq.WriteState(), 60);
  EXPECT_EQ(view.progress, 2047);
  clock.Set(answered + 1201);
  ASSERT_TRUE(RunTo(999, 5));
  EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
}

// A boot program on a board whose clock is far from 115200 takes the firmware at another
// rate: the line switches to it, an answer is early until a packet's wire time at that rate
// has passed, and the wait after the last block grows by the packet's longer wire time.
class FirmwareRateTest : public WriteSequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(FirmwareRateTest, TheBlockWalkRunsAtTheFirmwareRate) {
  const int rate = GetParam();
  seq.SetFirmwareBitRate(rate);
  DriveTo(52);
  EXPECT_EQ(port.bitRate, rate);
  EXPECT_EQ(port.stopBit, csb1);
  EXPECT_EQ(view.status, rate == 115200
                             ? "Changed the BitRate to 115kbps"
                             : "Changed the BitRate to " + std::to_string(rate / 1000) + "kbps");
  Feed({0xCD});
  ASSERT_TRUE(RunTo(64));

  const uint32_t wireMs = 133u * 10 * 1000 / static_cast<uint32_t>(rate);
  const uint32_t sent = clock.Tick();
  clock.Set(sent + wireMs * 31 / 32 - 2);
  seq.HandleByte(0xAA);
  EXPECT_EQ(seq.EarlyAnswers(), 1);
  EXPECT_EQ(seq.WriteState(), 64);
  clock.Set(sent + wireMs + 1);
  seq.HandleByte(0xAA);
  EXPECT_EQ(seq.WriteState(), 60);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
  EXPECT_EQ(port.bitRate, rate);
}

TEST_P(FirmwareRateTest, TheWalkEndsAfterTheShortestWaitForTheRate) {
  const int rate = GetParam();
  seq.SetFirmwareBitRate(rate);
  DriveTo(52);
  Feed({0xCD});
  ASSERT_TRUE(RunTo(64));
  const uint32_t wireMs = 133u * 10 * 1000 / static_cast<uint32_t>(rate);
  clock.Advance(wireMs + 1);
  seq.HandleByte(0xAA);
  const uint32_t answered = clock.Tick();
  while (mot.Position() < WriteSequence::kFlashEnd) ASSERT_TRUE(queue.RunOne());
  const uint32_t wait = 1000u + wireMs - 11u;
  clock.Set(answered + wait);
  RunSteps(3);
  EXPECT_EQ(seq.WriteState(), 60);
  clock.Set(answered + wait + 1);
  ASSERT_TRUE(RunTo(999, 5));
  EXPECT_EQ(view.status, "Writing complete. 09:41:07 - 09:41:07");
}

INSTANTIATE_TEST_SUITE_P(Rates, FirmwareRateTest, ::testing::Values(9600, 57600, 115200),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Rate" + std::to_string(param.param);
                         });

// The chip's answers through a USB adapter that holds them back (its latency timer,
// or a fixed hold), from a boot program that also answers 0xAA as soon as a packet's
// address is in. The adapter takes each packet at once, so the port counts nothing
// pending; the held early answer reaches the host after the packet's wire time and is
// taken for the real one. The chip writes its blocks one after another, each taking
// `blockMs` once its packet is in. Within the range the wait after the walk covers, a
// write ends complete only when the chip has written every block.
struct HeldLineCase {
  const char* name;
  test::HeldLine line;
  uint32_t blockMs;
  int blocks;             // from address 0 on
  bool earlyEach;         // every packet is also answered early (else none is)
  int refused;            // the block the chip refuses, -1 for none
  bool covered;           // within the range the end wait covers
};

void PrintTo(const HeldLineCase& c, std::ostream* os) {
  *os << c.name;
}

// With the adapter's timer running out `phase` ms before the first packet is handed over.
class HeldLineTest : public WriteSequenceTest,
                     public ::testing::WithParamInterface<std::tuple<HeldLineCase, int>> {};

TEST_P(HeldLineTest, NoBlockLeftUnwrittenEndsComplete) {
  using std::chrono::microseconds;
  const HeldLineCase& c = std::get<0>(GetParam());
  // At 2 ms the early answer waits 14 ms in the adapter, past the packet's wire time
  // (11.5 ms), and is taken for the answer; at 14 ms it comes 2 ms after the packet
  // was handed over and is told as early.
  const microseconds phase{std::get<1>(GetParam()) * 1000};
  LoadImages({1}, {{0, std::vector<uint8_t>(static_cast<std::size_t>(c.blocks) * 128, 0x00)}});
  DriveTo(64);
  const uint32_t start = clock.Tick();
  const auto at = [&] { return microseconds(uint64_t{clock.Tick() - start} * 1000); };
  struct Byte {
    microseconds at;
    uint8_t value;
  };
  std::vector<Byte> toHost;
  microseconds busyUntil{0};
  microseconds lastVerdict{0};
  std::size_t seen = 4;  // 0x00, 0x55, the boot program, 0xAB
  int packets = 0;
  const auto chipTakes = [&] {
    for (; seen < port.writes.size(); ++seen) {
      if (port.writes[seen].size() != WriteSequence::kPacketSize) continue;
      const microseconds handed = at();
      // The address is in after 3 characters, the whole packet after 133 (87 us each).
      if (c.earlyEach) toHost.push_back({c.line.Deliver(handed + phase + microseconds(261)) - phase, 0xAA});
      busyUntil = std::max(busyUntil, handed + microseconds(11545)) + std::chrono::milliseconds(c.blockMs);
      lastVerdict = busyUntil;
      toHost.push_back({c.line.Deliver(busyUntil + phase) - phase,
                        static_cast<uint8_t>(packets++ == c.refused ? 0xFF : 0xAA)});
      std::stable_sort(toHost.begin(), toHost.end(),
                       [](const Byte& a, const Byte& b) { return a.at < b.at; });
    }
  };
  for (int limit = 100000; seq.WriteState() != 999; --limit) {
    ASSERT_GT(limit, 0);
    chipTakes();
    const std::optional<uint32_t> rest = queue.NextRest();
    if (!queue.calls.empty() && !rest) {
      queue.RunOne();
      continue;
    }
    // A poll rests until its time or until a byte comes, whichever is first.
    const bool byteFirst =
        !toHost.empty() && (queue.calls.empty() || toHost.front().at <= at() + microseconds(uint64_t{*rest} * 1000));
    if (byteFirst) {
      const Byte b = toHost.front();
      toHost.erase(toHost.begin());
      clock.Set(start + static_cast<uint32_t>((b.at.count() + 999) / 1000));
      seq.HandleByte(b.value);
    } else {
      ASSERT_FALSE(queue.calls.empty()) << "the run rests with nothing to come";
      clock.Advance(*rest);
    }
    queue.RunOne();
  }
  const bool complete = view.status.rfind("Writing complete.", 0) == 0;
  const bool written = c.refused < 0 && lastVerdict <= at();
  if (c.covered) {
    EXPECT_EQ(complete, written) << view.status;
    if (!complete && c.refused >= 0) {
      EXPECT_EQ(view.shown.back(), "box:Write ERROR !!!");
    }
  } else if (seq.EarlyAnswers() == 0) {
    // Past the range, an early answer taken for the chip's hides a refusal that comes
    // after the write has been called complete.
    EXPECT_TRUE(complete);
    EXPECT_FALSE(written);
  } else {
    // One told as early makes the walk wait as long as any block's answer may take.
    EXPECT_EQ(complete, written) << view.status;
  }
}

const test::HeldLine kTimer = test::HeldLine::LatencyTimer();
const test::HeldLine kHeld12 = test::HeldLine::FixedHold(std::chrono::milliseconds(12));

INSTANTIATE_TEST_SUITE_P(
    Adapter, HeldLineTest,
    ::testing::Combine(::testing::Values(
        HeldLineCase{"TimerEarlyThenRefusalAfter60ms", kTimer, 60, 1, true, 0, true},
        HeldLineCase{"TimerEarlyThenRefusalAfter250ms", kTimer, 250, 1, true, 0, true},
        HeldLineCase{"TimerEarlyThenRefusalAfter520ms", kTimer, 520, 1, true, 0, true},
        HeldLineCase{"TimerEarlyThenRefusalAfter700ms", kTimer, 700, 1, true, 0, true},
        HeldLineCase{"TimerEarlyThenRefusalAfter950ms", kTimer, 950, 1, true, 0, true},
        HeldLineCase{"TimerEarlyThenSlowChip250ms", kTimer, 250, 1, true, -1, true},
        HeldLineCase{"TimerEarlyThenSlowChip950ms", kTimer, 950, 1, true, -1, true},
        HeldLineCase{"TimerEightBlocksEachEarly250ms", kTimer, 250, 8, true, -1, true},
        HeldLineCase{"TimerEightBlocksEachEarly700ms", kTimer, 700, 8, true, -1, true},
        HeldLineCase{"TimerEightBlocksEachEarlyFirstRefused", kTimer, 700, 8, true, 0, true},
        HeldLineCase{"TimerEightBlocksEachEarlyLastRefused", kTimer, 700, 8, true, 7, true},
        HeldLineCase{"TimerNoEarlyAnswerSlowChip700ms", kTimer, 700, 8, false, 7, true},
        HeldLineCase{"FixedEarlyThenRefusalAfter250ms", kHeld12, 250, 1, true, 0, true},
        HeldLineCase{"FixedEarlyThenRefusalAfter950ms", kHeld12, 950, 1, true, 0, true},
        HeldLineCase{"FixedEightBlocksEachEarly700ms", kHeld12, 700, 8, true, -1, true},
        HeldLineCase{"FixedEightBlocksEachEarlyLastRefused", kHeld12, 700, 8, true, 7, true},
        HeldLineCase{"TimerEarlyThenRefusalBeyondTheRange", kTimer, 1100, 1, true, 0, false}),
    ::testing::Values(2, 14)),
    [](const ::testing::TestParamInfo<std::tuple<HeldLineCase, int>>& param) {
      return std::string(std::get<0>(param.param).name) + "Phase" +
             std::to_string(std::get<1>(param.param));
    });

// What the engine tells a watcher: each phase as the run enters it, and one ending a run.
class EndingRecorder final : public WriteObserver {
 public:
  explicit EndingRecorder(const FakeView& view) : view_(view) {}
  void PhaseChanged(WritePhase from, WritePhase to) override {
    EXPECT_NE(from, to);
    phases.push_back(to);
  }
  void RunEnded(const WriteEnding& ending) override {
    endings.push_back(ending);
    shownAtEnding = view_.shown.size();
  }
  std::vector<WritePhase> phases;
  std::vector<WriteEnding> endings;
  std::size_t shownAtEnding = 0;

 private:
  const FakeView& view_;
};

class EndingValueTest : public WriteSequenceTest {
 protected:
  EndingValueTest() { seq.SetObserver(&recorder); }
  ~EndingValueTest() override { seq.SetObserver(nullptr); }
  EndingRecorder recorder{view};
};

TEST_F(EndingValueTest, ACompleteRunPassesThroughEveryPhaseInOrder) {
  DriveTo(64);
  Feed({0xAA});
  ASSERT_TRUE(Finish());
  const std::vector<WritePhase> expected = {WritePhase::BootModeLine,
                                            WritePhase::BitRateSync,
                                            WritePhase::Erase,
                                            WritePhase::BootPrepare,
                                            WritePhase::BootDownload,
                                            WritePhase::BootStart,
                                            WritePhase::SpeedChange,
                                            WritePhase::FirmwarePrepare,
                                            WritePhase::FirmwareBlocks,
                                            WritePhase::Ending,
                                            WritePhase::Idle};
  EXPECT_EQ(recorder.phases, expected);
  EXPECT_EQ(seq.Phase(), WritePhase::Idle);
  ASSERT_EQ(recorder.endings.size(), 1u);
  EXPECT_EQ(recorder.endings[0].kind, WriteEnding::Kind::Complete);
  EXPECT_EQ(recorder.endings[0].text, "Writing complete. 09:41:07 - 09:41:07");
  EXPECT_EQ(recorder.endings[0].text, view.status);
  ASSERT_TRUE(seq.LastEnding().has_value());
  EXPECT_EQ(seq.LastEnding()->text, recorder.endings[0].text);
}

TEST_F(EndingValueTest, StopEndsTheRunSuspendedWithItsTimes) {
  DriveTo(52);
  clock.time = "09:42:10";
  seq.ButtonAbortClick();
  ASSERT_TRUE(RunTo(999, 5));
  ASSERT_EQ(recorder.endings.size(), 1u);
  EXPECT_EQ(recorder.endings[0].kind, WriteEnding::Kind::Suspended);
  EXPECT_EQ(recorder.endings[0].text, "!!! Writing was SUSPENDED !!! 09:41:07 - 09:42:10");
  EXPECT_EQ(recorder.phases.end()[-2], WritePhase::Ending);
  EXPECT_EQ(recorder.phases.back(), WritePhase::Idle);
}

TEST_F(EndingValueTest, AStartThatIsRefusedIsNoRunAndHasNoEnding) {
  boot.Clear();
  seq.ButtonStartClick();
  EXPECT_TRUE(recorder.phases.empty());
  EXPECT_TRUE(recorder.endings.empty());
  EXPECT_FALSE(seq.LastEnding().has_value());
  EXPECT_EQ(seq.Phase(), WritePhase::Idle);
}

// Each failure ending, reached the way a run meets it.
enum class Cause { Answer, PassedLimit, BootEmptied, FirmwareEmptied, HangUp, PortRaises };

struct FailureEnding {
  const char* name;
  int state;  // where the run is when the cause comes
  Cause cause;
  uint32_t value;  // the answer byte or the limit in ms
  WriteFailure failure;
  const char* text;
};

void PrintTo(const FailureEnding& c, std::ostream* os) {
  *os << c.name;
}

class FailureEndingTest : public EndingValueTest,
                          public ::testing::WithParamInterface<FailureEnding> {};

TEST_P(FailureEndingTest, TellsWhichFailureWithItsText) {
  const FailureEnding& c = GetParam();
  if (c.cause == Cause::PortRaises) {
    port.failAt = "rate:115200";
    EXPECT_THROW(DriveTo(c.state), ECommError);
  } else {
    DriveTo(c.state);
  }
  const std::size_t before = view.shown.size();
  switch (c.cause) {
    case Cause::Answer:
      Feed({static_cast<uint8_t>(c.value)});
      break;
    case Cause::PassedLimit:
      queue.Clear();
      clock.Advance(c.value + 1);
      seq.WriteStep();
      break;
    case Cause::BootEmptied:
    case Cause::FirmwareEmptied:
      (c.cause == Cause::BootEmptied ? boot : mot).Clear();
      Feed({0xAA});
      ASSERT_TRUE(RunTo(999));
      break;
    case Cause::HangUp:
      port.lost = true;
      seq.PortLost();
      break;
    case Cause::PortRaises:
      break;
  }
  ASSERT_EQ(recorder.endings.size(), 1u);
  const WriteEnding& ending = recorder.endings[0];
  EXPECT_EQ(ending.kind, WriteEnding::Kind::Failed);
  EXPECT_EQ(WriteFailureName(ending.failure), std::string(WriteFailureName(c.failure)));
  EXPECT_EQ(ending.text, c.text);
  EXPECT_TRUE(ending.text.starts_with(WriteFailureText(c.failure)));
  EXPECT_EQ(seq.Phase(), WritePhase::Idle);
  EXPECT_EQ(recorder.phases.back(), WritePhase::Idle);
  if (c.cause != Cause::PortRaises) {
    // Told as the run goes idle, before the failure's message is shown; then shown as is.
    const auto shown = ShownSince(before);
    const auto isFailureText = [&](const std::string& s) {
      return s == "box:" + ending.text || s == "status:" + ending.text;
    };
    ASSERT_GE(recorder.shownAtEnding, before);
    const auto atEnding =
        shown.begin() + static_cast<std::ptrdiff_t>(recorder.shownAtEnding - before);
    EXPECT_TRUE(std::none_of(shown.begin(), atEnding, isFailureText));
    EXPECT_TRUE(std::any_of(atEnding, shown.end(), isFailureText));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureEndingTest,
    ::testing::Values(
        FailureEnding{"AdjustBitRate", 12, Cause::PassedLimit, 10000, WriteFailure::AdjustBitRate,
                      "Adjust BitRate ERROR!!"},
        FailureEnding{"EraseTimeOut", 16, Cause::PassedLimit, 10000, WriteFailure::EraseTimeOut,
                      "Erase TIME OUT !!!"},
        FailureEnding{"EraseError", 16, Cause::Answer, 0xFF, WriteFailure::EraseError,
                      "Erase ERROR !!!"},
        FailureEnding{"EraseErrorAfterTheDownload", 26, Cause::Answer, 0xFF,
                      WriteFailure::EraseError, "Erase ERROR !!!"},
        FailureEnding{"BootNotFound", 16, Cause::BootEmptied, 0, WriteFailure::BootNotFound,
                      "Not Found Boot File"},
        FailureEnding{"TransmitBootTimeOut", 24, Cause::PassedLimit, 8000,
                      WriteFailure::TransmitBootTimeOut, "Transmit the boot program TIME OUT !!!"},
        FailureEnding{"IncompleteBoot", 26, Cause::PassedLimit, 5000, WriteFailure::IncompleteBoot,
                      "Incomplete transmitting the boot program !!!"},
        FailureEnding{"IllegalFirmware", 26, Cause::FirmwareEmptied, 0,
                      WriteFailure::IllegalFirmware, "Illegal the Firmware"},
        FailureEnding{"IncompleteFirmware", 52, Cause::PassedLimit, 10000,
                      WriteFailure::IncompleteFirmware, "Incomplete preparing the Firmware !!!"},
        FailureEnding{"WriteError", 64, Cause::Answer, 0xFF, WriteFailure::WriteError,
                      "Write ERROR !!!"},
        FailureEnding{"WriteTimeOut", 64, Cause::PassedLimit, 10000, WriteFailure::WriteTimeOut,
                      "Write TIME OUT !!!"},
        FailureEnding{"PortLost", 24, Cause::HangUp, 0, WriteFailure::PortLost,
                      "Port lost: COM3 (/dev/ttyUSB0)"},
        FailureEnding{"PortError", 52, Cause::PortRaises, 0, WriteFailure::PortError,
                      "Error at BitRate setting"}),
    [](const ::testing::TestParamInfo<FailureEnding>& p) { return std::string(p.param.name); });

TEST(BuildPacket, ChecksumMakesTheSixteenBitSumZero) {
  std::array<uint8_t, 133> packet{};
  std::array<uint8_t, 128> zeros{};
  EXPECT_TRUE(WriteSequence::BuildPacket(0x80, zeros.data(), packet));
  EXPECT_EQ(packet[131], 0xFF);
  EXPECT_EQ(packet[132], 0x80);

  std::array<uint8_t, 128> data;
  for (uint32_t address : {0u, 0x1000u, 0x2A580u, 0x3FF80u}) {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(address + i * 7);
    WriteSequence::BuildPacket(address, data.data(), packet);
    uint32_t sum = 0;
    for (int i = 0; i <= 130; ++i) sum += packet[static_cast<std::size_t>(i)];
    EXPECT_EQ((sum + 256u * packet[131] + packet[132]) % 0x10000u, 0u) << address;
  }
  std::array<uint8_t, 128> blank;
  blank.fill(0xFF);
  EXPECT_FALSE(WriteSequence::BuildPacket(0x100, blank.data(), packet));
  blank[127] = 0xFE;  // one bit of the last byte programmed
  EXPECT_TRUE(WriteSequence::BuildPacket(0x100, blank.data(), packet));
}

}  // namespace
}  // namespace tolvane
