/*
 * Drives a simulated chip through the fixture's host line, one boot-mode stage per test: the chip
 * locks on a zero byte only at its boot rate with two stop bits, erases and answers 0xAA, takes a
 * boot program only if it fits the CPU's RAM window, answers ready only at 115200 8N1, then
 * programs flash blocks sent as packets. Each test calls StartChip first and walks the stages in
 * order with the fixture helpers (Lock, Erase, Download, ReachBlocks). Answers are then checked
 * against the chip's Stats() and Flash().
 */
#include <chrono>
#include <string>

#include "tests/sim/sim_fixture.h"

namespace tolvane::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

class SimExchange : public SimFixture {};

struct LineCase {
  const char* name;
  HostLine line;
  bool answered;
  // Defaults to the standard boot rate; the slow-board cases set kSlowBootModeBaud, so that 9600
  // with two stop bits becomes the right line and 19200 a wrong one.
  uint32_t bootBaud = kBootModeBaud;  // the rate the chip was given
};

// Prints only the name, so that a failing case is reported by its name and not as a dump of the
// struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class SimLineCheck : public SimFixture, public ::testing::WithParamInterface<LineCase> {};

// On a wrong line the zero byte must count as exactly one garbled byte and must not lock the chip.
// Switching to the boot rate with two stop bits must then lock it, which shows that a bad line
// does not end the listening.
TEST_P(SimLineCheck, LocksOnlyOnZeroAtItsBootRateWith8N2) {
  SimOptions o = FastOptions();
  o.bootBaud = GetParam().bootBaud;
  StartChip(o);
  ASSERT_TRUE(host_.SetLine(GetParam().line));
  if (GetParam().answered) {
    EXPECT_TRUE(Lock());
    EXPECT_TRUE(chip_->Stats().locked);
    return;
  }
  EXPECT_TRUE(Garbled({0x00}));
  EXPECT_EQ(chip_->Stats().garbled, 1u);
  EXPECT_FALSE(chip_->Stats().locked);
  // Still listening once the host gets the line right.
  ASSERT_TRUE(host_.SetLine({GetParam().bootBaud, 2}));
  EXPECT_TRUE(Lock());
}

// Rate19201 shows that even a one bit/s offset from 19200 is not answered. BootProgramRate shows
// that the boot program's 115200 8N1 line is not answered before a boot program has run.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimLineCheck,
    ::testing::Values(
        LineCase{"Right", {19200, 2}, true}, LineCase{"RightViaTermios", {19200, 2, true}, true},
        LineCase{"Rate9600", {9600, 2}, false}, LineCase{"Rate19201", {19201, 2}, false},
        LineCase{"OneStopBit", {19200, 1}, false},
        LineCase{"BootProgramRate", {115200, 1, true}, false},
        LineCase{"SlowBoardAt9600", {9600, 2}, true, kSlowBootModeBaud},
        LineCase{"SlowBoardAt9600ViaTermios", {9600, 2, true}, true, kSlowBootModeBaud},
        LineCase{"SlowBoardAt19200", {19200, 2}, false, kSlowBootModeBaud},
        LineCase{"SlowBoardOneStopBit", {9600, 1}, false, kSlowBootModeBaud}),
    CaseName());

TEST_F(SimExchange, SlowBoardRunsTheWholeBootModeAt9600) {
  SimOptions o = FastOptions();
  o.bootBaud = kSlowBootModeBaud;
  StartChip(o);
  ASSERT_TRUE(host_.SetLine({9600, 2}));
  ASSERT_TRUE(Lock());
  ASSERT_TRUE(Erase());
  ASSERT_TRUE(Download(Pattern(40, 6)));
  EXPECT_EQ(host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xAA});
  EXPECT_TRUE(Ready());  // the boot program is at 115200 whatever the boot rate was
  EXPECT_EQ(chip_->Stats().garbled, 0u);
}

TEST_F(SimExchange, OtherBytesBeforeTheLockAreIgnored) {
  StartChip();
  EXPECT_TRUE(Quiet({0x55, 0xAB, 0x12}));
  EXPECT_TRUE(Lock());
  EXPECT_TRUE(Lock());  // a repeat that crossed the answer is answered again
}

// EraseAt::Sync runs the erase on the 0x55 itself, so the 0xAA cannot come before the 80 ms have
// passed. Zeroed flash makes the all-0xFF result prove that the erase happened.
TEST_F(SimExchange, EraseAnswersAfterTheEraseTimeWithTheFlashBlank) {
  SimOptions o = FastOptions();
  o.eraseAt = EraseAt::Sync;
  o.eraseMs = 80;
  o.initialFlash.assign(kFlashSize, 0x00);
  StartChip(o);
  ASSERT_TRUE(Lock());
  const auto start = Clock::now();
  ASSERT_TRUE(host_.Write({0x55}));
  EXPECT_EQ(host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xAA});
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(chip_->Flash(), std::vector<uint8_t>(kFlashSize, 0xFF));
  EXPECT_TRUE(chip_->Stats().erased);
  EXPECT_GE(chip_->Stats().eraseMs, 80.0);
}

// The chip's own order: 0x55 is answered at once, the flash is erased once the boot
// program is in, and the start answer follows the erase.
TEST_F(SimExchange, ByDefaultTheEraseFollowsTheDownloadAndPrecedesTheStartAnswer) {
  SimOptions o = FastOptions();
  o.eraseMs = 80;
  o.initialFlash.assign(kFlashSize, 0x00);
  StartChip(o);
  ASSERT_TRUE(Lock());
  ASSERT_TRUE(Erase());
  // With the default order the 0x55 has been answered but nothing is erased yet, so the flash
  // still holds its zeros.
  EXPECT_FALSE(chip_->Stats().erased);
  EXPECT_EQ(chip_->Flash(), std::vector<uint8_t>(kFlashSize, 0x00));
  const auto start = Clock::now();
  // The clock starts before the download because the 80 ms erase now sits between the download and
  // the 0xAA.
  ASSERT_TRUE(Download(Pattern(20, 4)));
  EXPECT_EQ(host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xAA});
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(chip_->Flash(), std::vector<uint8_t>(kFlashSize, 0xFF));
  const SimStats s = chip_->Stats();
  EXPECT_TRUE(s.erased);
  EXPECT_TRUE(s.started);
  EXPECT_GE(s.eraseMs, 80.0);
  EXPECT_TRUE(Ready());
}

struct LengthCase {
  const char* name;
  Cpu cpu;
  size_t length;
  bool taken;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.name;
}

class SimBootLength : public SimFixture, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SimBootLength, TakesProgramsThatFitTheRamWindow) {
  SimOptions o = FastOptions();
  o.cpu = GetParam().cpu;
  StartChip(o);
  ASSERT_TRUE(Lock());
  ASSERT_TRUE(Erase());
  const auto program = Pattern(GetParam().length, 3);
  if (GetParam().taken) {
    ASSERT_TRUE(Download(program));
    EXPECT_EQ(host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xAA});
    EXPECT_EQ(chip_->BootProgram(), program);
    EXPECT_TRUE(chip_->Stats().started);
    return;
  }
  // The length bytes come back before the chip can judge them; then nothing.
  const auto framed = Framed(program);
  ASSERT_TRUE(host_.Write(framed));
  EXPECT_EQ(host_.Read(2, kAnswerMs), std::vector<uint8_t>(framed.begin(), framed.begin() + 2));
  EXPECT_TRUE(host_.Drain(kQuietMs).empty());
  const SimStats s = chip_->Stats();
  // A refused length counts as one error and parks the chip in the "boot program refused" phase,
  // so the boot program never starts.
  EXPECT_EQ(s.errors, 1u);
  EXPECT_EQ(s.phase, "boot program refused");
  EXPECT_FALSE(s.started);
}

// The limits per CPU: SH7144 takes 6144 bytes and refuses 6145, SH7047 takes 10240 and refuses
// 10241. One byte is taken and zero is refused.
INSTANTIATE_TEST_SUITE_P(Lengths, SimBootLength,
                         ::testing::Values(LengthCase{"Sh7144Full", Cpu::SH7144, 6144, true},
                                           LengthCase{"Sh7144Over", Cpu::SH7144, 6145, false},
                                           LengthCase{"Sh7047Full", Cpu::SH7047, 10240, true},
                                           LengthCase{"Sh7047Over", Cpu::SH7047, 10241, false},
                                           LengthCase{"OneByte", Cpu::SH7144, 1, true},
                                           LengthCase{"Empty", Cpu::SH7144, 0, false}),
                         CaseName());

TEST_F(SimExchange, BootProgramAnswersReadyOnlyAt115200With8N1) {
  StartChip();
  ASSERT_TRUE(Lock());
  ASSERT_TRUE(Erase());
  ASSERT_TRUE(Download(Pattern(10, 2)));
  ASSERT_EQ(host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xAA});
  EXPECT_TRUE(Garbled({0xAB}));  // still at 19200
  ASSERT_TRUE(host_.SetLine({115200, 2}));
  EXPECT_TRUE(Garbled({0xAB}));
  // One garbled byte per wrong line: at 19200, and at 115200 with two stop bits.
  EXPECT_EQ(chip_->Stats().garbled, 2u);
  EXPECT_TRUE(Ready());
  EXPECT_TRUE(chip_->Stats().ready);
}

// Packets sent after the chip has answered 0xCD, with the answers and the flash
// they should leave at `address`.
struct PacketStep {
  uint32_t address;
  uint8_t fill;
  uint8_t answer;
  bool badChecksum = false;
};

struct PacketCase {
  const char* name;
  std::vector<PacketStep> steps;
  uint32_t address;
  uint8_t flash;  // every byte of the block at `address` afterwards
};

void PrintTo(const PacketCase& c, std::ostream* os) {
  *os << c.name;
}

class SimPackets : public SimFixture, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(SimPackets, ProgramsBlocksAsFlashDoes) {
  StartChip();
  ASSERT_TRUE(ReachBlocks());
  for (const PacketStep& step : GetParam().steps) {
    auto packet = Packet(step.address, std::vector<uint8_t>(kBlockSize, step.fill));
    // Flipping the low bit of the packet's last byte spoils the checksum while leaving the address
    // and data intact.
    if (step.badChecksum) packet.back() ^= 1;
    EXPECT_TRUE(Expect(packet, step.answer)) << "block " << step.address;
  }
  const auto flash = chip_->Flash();
  const uint32_t a = GetParam().address;
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + a, flash.begin() + a + kBlockSize),
            std::vector<uint8_t>(kBlockSize, GetParam().flash));
  // Stats().complete must hold only when every packet was answered 0xAA. In GoesOnAfterAnError one
  // early 0xFF keeps it false even though the later packet programs.
  const bool allGood = std::all_of(GetParam().steps.begin(), GetParam().steps.end(),
                                   [](const PacketStep& s) { return s.answer == 0xAA; });
  EXPECT_EQ(chip_->Stats().complete, allGood);
}

// Programming can only clear bits. In ClearsMoreBits, 0xF0 then 0x30 leaves 0x30. In OneOverZero,
// 0xF0 over 0x0F would need 0-to-1 changes, so it gets 0xFF, and the block ends at 0x00, which is
// 0x0F AND 0xF0. Packets for OffBoundary (0x1010) and BeyondFlash (0x40000) are refused and leave
// the nearby block erased at 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimPackets,
    ::testing::Values(
        PacketCase{"Good", {{0x1000, 0x5A, 0xAA}}, 0x1000, 0x5A},
        PacketCase{"LastBlock", {{0x3FF80, 0x00, 0xAA}}, 0x3FF80, 0x00},
        PacketCase{"BadChecksum", {{0x1000, 0x5A, 0xFF, true}}, 0x1000, 0xFF},
        PacketCase{"OffBoundary", {{0x1010, 0x5A, 0xFF}}, 0x1000, 0xFF},
        PacketCase{"BeyondFlash", {{0x40000, 0x5A, 0xFF}}, 0x3FF80, 0xFF},
        PacketCase{"ClearsMoreBits", {{0x80, 0xF0, 0xAA}, {0x80, 0x30, 0xAA}}, 0x80, 0x30},
        PacketCase{"OneOverZero", {{0x80, 0x0F, 0xAA}, {0x80, 0xF0, 0xFF}}, 0x80, 0x00},
        PacketCase{"GoesOnAfterAnError", {{0x1010, 0x11, 0xFF}, {0x100, 0x22, 0xAA}}, 0x100, 0x22}),
    CaseName());

TEST_F(SimExchange, PacketsSentBackToBackAreAnsweredInOrder) {
  SimOptions o = FastOptions();
  // Giving each block 5 ms to program makes the second packet arrive while the first is still
  // being written. Both answers must still come back, in order, with two blocks counted.
  o.blockMs = 5;
  StartChip(o);
  ASSERT_TRUE(ReachBlocks());
  std::vector<uint8_t> both = Packet(0, Pattern(kBlockSize, 4));
  const auto second = Packet(0x80, Pattern(kBlockSize, 5));
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(host_.Write(both));
  EXPECT_EQ(host_.Read(2, kAnswerMs), (std::vector<uint8_t>{0xAA, 0xAA}));
  EXPECT_EQ(chip_->Stats().blocksWritten, 2u);
}

}  // namespace
}  // namespace tolvane::sim::testing
