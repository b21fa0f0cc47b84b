// The simulated SH7144 around the core: SCI1's rate rule and flags, CMT0, and the
// flash controller that holds a program to the programming procedure. The programs
// are in tests/data/sh2 (made by its make-fixtures).

#include "sim/sh2/sh7144_machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sim/sh2/sh7144_facts.h"

namespace {

using tolvane::sim::sh7144::HostFrame;
using tolvane::sim::sh7144::Machine;
using tolvane::sim::sh7144::MachineOptions;

// Truncating 29.4912 makes each "microsecond" about 1.7% short: 5000 × kUs = 145000 cycles, which
// is about 4917 us.
constexpr uint64_t kUs = 29;  // cycles in about a microsecond at 29.4912 MHz

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(TOLVANE_SH2_FIXTURES) + "/" + name + ".bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Flash starts fully erased (0xFF over 256 KiB), and tests read it after a run to see what was
// programmed. The send callback captures this, so bytes the chip transmits collect in sent in
// order.
struct Chip {
  explicit Chip(const std::string& program) : flash(0x40000, 0xFF) {
    MachineOptions options;
    options.send = [this](uint8_t byte, uint64_t) { sent.push_back(byte); };
    const auto code = Fixture(program);
    EXPECT_FALSE(code.empty()) << program;
    machine = std::make_unique<Machine>(std::move(options), flash, code);
  }
  std::vector<uint8_t> flash;
  std::vector<uint8_t> sent;
  std::unique_ptr<Machine> machine;
};

struct MisuseRow {
  const char* program;
  // Matched as a substring of StopText, not as the whole line.
  const char* text;  // the stop line holds it
};

class FlashMisuse : public testing::TestWithParam<MisuseRow> {};

// Each misuse program must stop within about 5000 us. The stop line must contain both the row's
// text and a PC in the 0xFFFFE... range.
TEST_P(FlashMisuse, StopsTheRunWithALineNamingIt) {
  Chip chip(GetParam().program);
  chip.machine->RunTo(5000 * kUs);
  ASSERT_TRUE(chip.machine->Stopped());
  EXPECT_NE(chip.machine->StopText().find(GetParam().text), std::string::npos)
      << chip.machine->StopText();
  EXPECT_NE(chip.machine->StopText().find("(PC FFFFE"), std::string::npos);
}

const MisuseRow kMisuse[] = {
    {"flash-p-without-psu", "P set without PSU set before it"},
    {"flash-short-psu", "after PSU, needs 50.0"},
    {"flash-long-pulse", "over its limit of 33.0 us"},
    {"flash-word-write", "flash written with 2 bytes at 0x00000000: the write latch takes bytes"},
    {"flash-no-swe", "flash written at 0x00000000 with SWE clear"},
    {"flash-reprogram", "unit at 0x00000000 programmed again without an erase"},
    {"flash-no-dummy", "verify read at 0x00000000 without its dummy write"},
    {"flash-erase", "erase (ESU, E or EV) set"},
    {"flash-latch-unit",
     "write latch: byte at 0x00000080 outside the unit at 0x00000000 being filled"},
};

// Test names may hold only letters, digits and underscores, so "flash-p-without-psu" becomes
// "flash_p_without_psu".
INSTANTIATE_TEST_SUITE_P(Rows, FlashMisuse, testing::ValuesIn(kMisuse), [](const auto& p) {
  std::string name = p.param.program;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

TEST(Flash, TheProcedureProgramsAByteOverAsManyTriesAsItsUnitNeeds) {
  Chip chip("flash-procedure");
  chip.machine->RunTo(20000 * kUs);
  ASSERT_TRUE(chip.machine->Stopped());
  // rfind with position 0 matches only at the start, so this is a prefix test on the stop line.
  EXPECT_EQ(chip.machine->StopText().rfind("the program stopped: SLEEP", 0), 0u)
      << chip.machine->StopText();
  // Byte 0 is programmed to 0x00 while its neighbour stays erased at 0xFF. R9 and R8 are registers
  // the fixture leaves for the check below.
  EXPECT_EQ(chip.flash[0], 0x00);
  EXPECT_EQ(chip.flash[1], 0xFF);
  EXPECT_GE(chip.machine->Core().Regs().r[9], 1u);
  EXPECT_EQ(chip.machine->Core().Regs().r[8], 0u);
}

struct RateRow {
  const char* name;
  uint32_t baud;
  uint8_t dataBits;
  uint8_t echoed;
};

class SciRate : public testing::TestWithParam<RateRow> {};

// The boot mode left SCI1 at 19200 bit/s (BRR 47 at 29.4912 MHz).
TEST_P(SciRate, TakesBytesWithin2PercentAndFramingErrorsBeyond) {
  // At 19200 bit/s the accepted rows are 1.9% off (19200 × 1.019 ≈ 19565). The rejected ones are
  // 2.5% off (19200 × 1.025 = 19680, 19200 × 0.975 = 18720), as are the 7-bit frame and the
  // sixfold 115200 rate. A rejected byte shows up as the row's different echoed value.
  Chip chip("sci-echo");
  chip.machine->RunTo(100 * kUs);
  chip.machine->Receive(0x5A, HostFrame{GetParam().baud, GetParam().dataBits, false}, 200 * kUs);
  chip.machine->RunTo(3000 * kUs);
  EXPECT_EQ(chip.sent, std::vector<uint8_t>{GetParam().echoed});
  EXPECT_FALSE(chip.machine->Stopped()) << chip.machine->StopText();
}

const RateRow kRates[] = {
    {"exact", 19200, 8, 0x5A},
    {"plus_1_9", 19565, 8, 0x5A},
    {"minus_1_9", 18835, 8, 0x5A},
    {"plus_2_5", 19680, 8, 0xEE},
    {"minus_2_5", 18720, 8, 0xEE},
    {"seven_bits", 19200, 7, 0xEE},
    {"the_boot_program_rate", 115200, 8, 0xEE},
};

INSTANTIATE_TEST_SUITE_P(Rows, SciRate, testing::ValuesIn(kRates),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Sci, AByteThatArrivesWhileRdrfIsSetSetsOrerAndIsLost) {
  // At 19200 8N1 a byte takes about 521 us, so the second byte, sent at 700 us, lands while the
  // first may still be unread. The echo then carries the status byte ahead of the kept data.
  Chip chip("sci-late");
  const HostFrame frame{19200, 8, false};
  chip.machine->Receive(0x11, frame, 100 * kUs);
  chip.machine->Receive(0x22, frame, 700 * kUs);
  chip.machine->RunTo(5000 * kUs);
  // TDRE, RDRF, ORER and TEND; the first byte kept.
  EXPECT_EQ(chip.sent, (std::vector<uint8_t>{0xE4, 0x11}));
}

TEST(Sci, APollLoopWaitingForTheLineCostsNoInstructions) {
  Chip chip("sci-echo");
  // Once idle with no next run scheduled, RunTo can move time on by about a second without
  // executing a single instruction.
  chip.machine->RunTo(1000 * kUs);
  ASSERT_TRUE(chip.machine->Idle());
  EXPECT_FALSE(chip.machine->NextRun().has_value());
  const uint64_t before = chip.machine->Core().Instructions();
  chip.machine->RunTo(1000000 * kUs);
  EXPECT_EQ(chip.machine->Core().Instructions(), before);
  // A byte wakes it, and it goes back to waiting once the echo has left.
  chip.machine->Receive(0x33, HostFrame{19200, 8, false}, 1000001 * kUs);
  EXPECT_FALSE(chip.machine->Idle());
  chip.machine->RunTo(1002000 * kUs);
  EXPECT_EQ(chip.sent, std::vector<uint8_t>{0x33});
  EXPECT_TRUE(chip.machine->Idle());
}

TEST(Cmt, CountsThePeripheralClockOverEight) {
  Chip chip("cmt");
  // The core alone, so that its count stops at the SLEEP.
  ASSERT_EQ(chip.machine->Core().Run(1000 * kUs), tolvane::sim::sh2::Stop::Sleep);
  EXPECT_GE(chip.machine->Core().Cycles(), 800u);
  EXPECT_LE(chip.machine->Core().Cycles(), 830u);
}

TEST(ChipFacts, EachRowHasASourceAndNamesAreUnique) {
  using tolvane::sim::sh7144::kFacts;
  // Each pair is compared once (j > i), so n rows make n(n-1)/2 name checks.
  for (size_t i = 0; i < kFacts.size(); ++i) {
    EXPECT_FALSE(kFacts[i].source.empty()) << kFacts[i].name;
    for (size_t j = i + 1; j < kFacts.size(); ++j) EXPECT_NE(kFacts[i].name, kFacts[j].name);
  }
}

}  // namespace
