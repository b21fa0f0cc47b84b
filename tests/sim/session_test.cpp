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

TEST_F(SimSession, HostStartingOverEndsTheSessionAndLocksAgain) {
  StartChip();
  WriteThreeBlocks();
  ASSERT_TRUE(host_.SetLine(kBootMode));
  // Straight after the write a 0x00 is garbled for the boot program ...
  EXPECT_TRUE(Quiet({0x00}));
  EXPECT_FALSE(chip_->WaitSessionEnd(0));
  // ... after a pause it is a new session's lock.
  std::this_thread::sleep_for(BootTarget::kRestartGap + std::chrono::milliseconds(50));
  EXPECT_TRUE(Lock());
  SessionReport report;
  ASSERT_TRUE(chip_->WaitSessionEnd(kAnswerMs, &report));
  EXPECT_EQ(report.stats.endReason, "host started over");
  EXPECT_TRUE(report.stats.complete);
  EXPECT_EQ(report.stats.garbled, 1u);
  EXPECT_EQ(chip_->Stats().session, 2u);
  EXPECT_TRUE(Erase());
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
