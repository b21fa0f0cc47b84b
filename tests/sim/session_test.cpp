#include <thread>

#include "sim/boot_target.h"
#include "tests/sim/sim_fixture.h"

namespace tolvane::sim::testing {
namespace {

class SimSession : public SimFixture {
 protected:
  // A whole write of three blocks; returns the flash it should leave.
  std::vector<uint8_t> WriteThreeBlocks() {
    std::vector<uint8_t> expected(kFlashSize, 0xFF);
    EXPECT_TRUE(ReachBlocks());
    for (uint32_t address : {0x0u, 0x80u, 0x3FF80u}) {
      const auto data = Pattern(kBlockSize, static_cast<uint8_t>(address >> 7));
      std::copy(data.begin(), data.end(), expected.begin() + address);
      EXPECT_TRUE(Expect(Packet(address, data), 0xAA));
    }
    return expected;
  }
};

TEST_F(SimSession, FullWriteEndsCompleteWhenTheHostClosesThePort) {
  SimOptions o = FastOptions();
  o.initialFlash.assign(kFlashSize, 0x00);
  StartChip(o);
  const auto expected = WriteThreeBlocks();

  const SimStats s = chip_->Stats();
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.blocksWritten, 3u);
  EXPECT_EQ(s.bytesWritten, 3 * kBlockSize);
  EXPECT_EQ(s.errors, 0u);
  EXPECT_EQ(s.session, 1u);
  EXPECT_EQ(chip_->Flash(), expected);

  host_.Close();
  SessionReport report;
  ASSERT_TRUE(chip_->WaitSessionEnd(kAnswerMs, &report));
  EXPECT_TRUE(report.stats.complete);
  EXPECT_EQ(report.stats.endReason, "host closed the port");
  EXPECT_EQ(report.flash, expected);
  EXPECT_NE(report.summary.find("complete"), std::string::npos);
  EXPECT_EQ(report.summary.find('\n'), std::string::npos);
  EXPECT_FALSE(chip_->WaitSessionEnd(0));  // that end has been taken
}

// A production line's fixture: each session a board, a swap after it, a fault on one
// board only, and an empty fixture after the last.
TEST_F(SimSession, BoardsComeOneAfterAnotherEachWithItsOwnFaults) {
  SimOptions options = FastOptions();
  options.boards = 3;
  options.swapMs = 300;
  options.faults = {Fault{FaultKind::EraseError, 0, 2}};
  StartChip(options);
  const auto startOver = [&] {
    std::this_thread::sleep_for(BootTarget::kRestartGap + std::chrono::milliseconds(50));
  };
  for (uint32_t board = 1; board <= 3; ++board) {
    SCOPED_TRACE(board);
    if (board > 1) {
      startOver();
      // The board is being swapped: the 0x00 that ended the last one and those right
      // after go unanswered.
      EXPECT_TRUE(Quiet({0x00}));
      std::this_thread::sleep_for(std::chrono::milliseconds(options.swapMs));
      SessionReport report;
      ASSERT_TRUE(chip_->WaitSessionEnd(kAnswerMs, &report));
      EXPECT_EQ(report.stats.board, board - 1);
      EXPECT_EQ(report.stats.endReason, "host started over");
    }
    ASSERT_TRUE(Lock());
    EXPECT_EQ(chip_->Stats().board, board);
    ASSERT_TRUE(Erase());
    ASSERT_TRUE(Download(Pattern(16, 1)));
    // The erase follows the download: its failure comes as the start answer.
    EXPECT_EQ(host_.Read(1, kAnswerMs),
              std::vector<uint8_t>{board == 2 ? uint8_t{0xFF} : uint8_t{0xAA}});
  }
  startOver();
  EXPECT_TRUE(Quiet({0x00}));
  std::this_thread::sleep_for(std::chrono::milliseconds(options.swapMs));
  EXPECT_TRUE(Quiet({0x00})) << "no fourth board";
}

TEST_F(SimSession, HostStartingOverEndsTheSessionAndLocksAgain) {
  StartChip();
  WriteThreeBlocks();
  ASSERT_TRUE(host_.SetLine(kBootMode));
  // A pause longer than the restart gap, so a 0x00 is a new session's lock.
  std::this_thread::sleep_for(BootTarget::kRestartGap + std::chrono::milliseconds(50));
  EXPECT_TRUE(Lock());
  SessionReport report;
  ASSERT_TRUE(chip_->WaitSessionEnd(kAnswerMs, &report));
  EXPECT_EQ(report.stats.endReason, "host started over");
  EXPECT_TRUE(report.stats.complete);
  EXPECT_EQ(report.stats.garbled, 0u);
  EXPECT_EQ(chip_->Stats().session, 2u);
  EXPECT_TRUE(Erase());
}

// The chip on a clock of the test's own, without a line: each byte arrives when the
// test says, and the chip's erase and block deadlines pass as that clock reaches them.
class ChipOnATestClock final : public TargetLink {
 public:
  explicit ChipOnATestClock(const SimOptions& options) : chip(options, *this) {}

  void Send(const std::vector<uint8_t>& bytes, SimTime) override {
    answers.insert(answers.end(), bytes.begin(), bytes.end());
  }
  void Unplug() override {}
  void SessionEnded(SessionReport report) override { reports.push_back(std::move(report)); }

  // `bytes` arrive one millisecond apart, the first now.
  void Arrive(const std::vector<uint8_t>& bytes, const LineSettings& line) {
    for (uint8_t b : bytes) {
      chip.Receive(b, line, now);
      Wait(std::chrono::milliseconds(1));
    }
  }
  void Wait(SimClock::duration d) {
    now += d;
    while (chip.Deadline() && *chip.Deadline() <= now) chip.OnDeadline();
  }

  BootTarget chip;
  SimTime now{};
  std::vector<uint8_t> answers;
  std::vector<SessionReport> reports;
};

TEST(SimRestartGap, AZeroAtTheBootModeSettingsStartsOverOnlyAfterTheGap) {
  const LineSettings bootMode{19200, 19200, 8, false, 2};
  const LineSettings bootProgram{115200, 115200, 8, false, 1};
  ChipOnATestClock c(FastOptions());
  c.Arrive({0x00}, bootMode);
  c.Arrive({0x55}, bootMode);
  c.Arrive(Framed(Pattern(16, 1)), bootMode);
  c.Wait(std::chrono::milliseconds(10));  // the erase
  c.Arrive({0xAB}, bootProgram);
  c.Arrive(Packet(0x80, Pattern(kBlockSize, 2)), bootProgram);
  ASSERT_EQ(c.answers.back(), 0xAA);
  ASSERT_TRUE(c.chip.Stats().complete);
  const std::size_t answered = c.answers.size();

  // The last packet byte came a millisecond ago: 1 ms short of the gap, a 0x00 is noise
  // for the boot program.
  c.Wait(BootTarget::kRestartGap - std::chrono::milliseconds(2));
  c.Arrive({0x00}, bootMode);
  EXPECT_TRUE(c.reports.empty());
  EXPECT_EQ(c.answers.size(), answered);
  EXPECT_EQ(c.chip.Stats().garbled, 1u);

  // The gap itself after that one: a new session's lock.
  c.Wait(BootTarget::kRestartGap - std::chrono::milliseconds(1));
  c.Arrive({0x00}, bootMode);
  ASSERT_EQ(c.reports.size(), 1u);
  EXPECT_EQ(c.reports[0].stats.endReason, "host started over");
  EXPECT_TRUE(c.reports[0].stats.complete);
  EXPECT_EQ(c.reports[0].stats.garbled, 1u);
  EXPECT_EQ(c.chip.Stats().session, 2u);
  EXPECT_EQ(c.answers.back(), 0x00);
}

TEST_F(SimSession, LengthStartingWithZeroAfterALongEraseIsNoNewSession) {
  SimOptions o = FastOptions();
  o.eraseAt = EraseAt::Sync;
  o.eraseMs = BootTarget::kRestartGap.count() + 50;
  StartChip(o);
  ASSERT_TRUE(Lock());
  ASSERT_TRUE(Erase());
  EXPECT_TRUE(Download(Pattern(100, 1)));  // length bytes 0x00 0x64
  EXPECT_EQ(host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xAA});
  EXPECT_EQ(chip_->Stats().session, 1u);
}

TEST_F(SimSession, DeviceStaysUsableAcrossHostsAndEndsIncompleteWhenLeftEarly) {
  StartChip();
  ASSERT_TRUE(Lock());
  host_.Close();
  SessionReport report;
  ASSERT_TRUE(chip_->WaitSessionEnd(kAnswerMs, &report));
  EXPECT_FALSE(report.stats.complete);
  EXPECT_EQ(report.stats.phase, "erase request");

  ASSERT_TRUE(host_.Open(chip_->DevicePath()));
  ASSERT_TRUE(host_.SetLine(kBootMode));
  EXPECT_TRUE(Lock());
  EXPECT_EQ(chip_->Stats().session, 2u);
}

TEST_F(SimSession, StopEndsARunningSession) {
  StartChip();
  ASSERT_TRUE(Lock());
  chip_->Stop();
  SessionReport report;
  ASSERT_TRUE(chip_->WaitSessionEnd(0, &report));
  EXPECT_EQ(report.stats.endReason, "stopped");
  EXPECT_TRUE(host_.HungUp(kAnswerMs));
}

}  // namespace
}  // namespace tolvane::sim::testing
