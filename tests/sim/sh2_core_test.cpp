// The SH-2 core against small assembled programs (tests/data/sh2, made by its
// make-fixtures): the registers and memory each leaves, and the stops.

#include "sim/sh2/sh2_core.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using tolvane::sim::sh2::Bus;
using tolvane::sim::sh2::Core;
using tolvane::sim::sh2::Stop;

// The core is handed the 0x2000-byte ram buffer as the region starting here, so it spans
// 0xFFFFE000 to 0xFFFFFFFF. kWindow lies 0x800 into that region: 0xFFFFE800 - 0xFFFFE000 = 0x800.
// The program is copied to that offset and PC starts there.
constexpr uint32_t kRamBase = 0xFFFFE000;
constexpr uint32_t kWindow = 0xFFFFE800;

// 64 KiB of plain memory at address 0; anything else reads 0.
class PlainBus final : public Bus {
 public:
  // Bytes are assembled most significant first. For example, bytes 12 34 read with size 2 give
  // 0x1234. Each byte at or past the 64 KiB end reads as 0, so a read straddling the end still
  // returns the in-range bytes shifted up.
  uint32_t Read(uint32_t address, int size) override {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | (address + i < mem.size() ? mem[address + i] : 0);
    return v;
  }
  // Stores the most significant byte first, so value 0x89ABCDEF with size 4 at 0x1000 leaves 89 AB
  // CD EF at 0x1000..0x1003. Bytes past 64 KiB are dropped without a trace.
  void Write(uint32_t address, uint32_t value, int size) override {
    for (int i = 0; i < size; ++i) {
      if (address + i < mem.size())
        mem[address + i] = static_cast<uint8_t>(value >> 8 * (size - 1 - i));
    }
  }
  // Public so the tests can compare bytes directly against a Case's memory map.
  std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
};

// Reads the whole fixture file. A missing or unreadable file gives an empty vector, which Machine
// reports.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(TOLVANE_SH2_FIXTURES) + "/" + name + ".bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members are built in declaration order, so ram exists before core takes ram.data(). Declaring
// core ahead of ram would hand it a pointer to an unbuilt vector. EXPECT_FALSE is non-fatal, so an
// empty program still runs and fails later checks.
struct Machine {
  explicit Machine(const std::string& name)
      : ram(0x2000, 0), core(bus, ram.data(), kRamBase, 0x2000) {
    const auto program = Fixture(name);
    EXPECT_FALSE(program.empty()) << name;
    std::copy(program.begin(), program.end(), ram.begin() + (kWindow - kRamBase));
    core.Regs().pc = kWindow;
  }
  PlainBus bus;
  std::vector<uint8_t> ram;
  Core core;
};

// Only the registers and addresses listed in a row are checked; every other one is ignored.
struct Case {
  const char* name;
  std::map<int, uint32_t> regs;        // register number -> value
  std::map<uint32_t, uint8_t> memory;  // address -> byte, in the plain memory
  int t = -1;                          // expected T, -1: not looked at
  uint32_t pr = 0;                     // expected PR when not 0
};

// A row's name is also the fixture file it loads. In "branches", the expected PR of 0xFFFFE824
// lies 0x24 bytes into the copied program.
const Case kCases[] = {
    {"arith",
     {{0, 97},
      {1, 0xFFFFFF9F},
      {2, 0},
      {3, 1},
      {4, 1},
      {5, 0x80000000},
      {7, 1},
      {8, 0xFFFFFFFE},
      {10, 0xFFFFFFFF},
      {11, 0},
      {12, 30},
      {13, 0xFFFFFFFB},
      {14, 5}},
     {},
     0},
    {"shifts",
     {{1, 2},
      {2, 0xC0000000},
      {3, 0xC0000000},
      {4, 0x40000000},
      {5, 0x00400000},
      {7, 0x12347856},
      {8, 0x56781234},
      {9, 0x5678FFFF},
      {10, 0x80},
      {11, 0xFFFFFF80},
      {12, 0x5678},
      {13, 0xEDCBA987},
      {14, 3}},
     {},
     0},
    {"branches",
     {{0, 0xFFFFE840}, {1, 1}, {2, 2}, {3, 1}, {4, 4}, {5, 2}, {6, 6}, {7, 2}, {8, 3}},
     {},
     1,
     0xFFFFE824},
    {"memory",
     {{1, 0x1000},
      {2, 0xFFFFFF89},
      {3, 0xFFFF89AB},
      {4, 0x1005},
      {5, 0x1005},
      {6, 0x89ABCDEF},
      {7, 0},
      {8, 0xFFFFFF89},
      {9, 0x89ABCDEF},
      {10, 0xFFFFCD55},
      {11, 0x89ABCD55},
      {12, 2},
      {13, 0x1021},
      {14, 0x1000}},
     {{0x1000, 0x89},
      {0x1001, 0xAB},
      {0x1002, 0xCD},
      {0x1003, 0x55},
      {0x1004, 0x00},
      {0x1005, 0xEF},
      {0x1006, 0xCD},
      {0x1007, 0xEF},
      {0x100C, 0x89},
      {0x100F, 0xEF},
      {0x1010, 0x89},
      {0x1013, 0xEF},
      {0x1020, 0xFE},
      {0x1021, 0x80}},
     1},
    {"divide", {{2, 333}, {7, 0xFFFFFFF2}}, {}, -1},
    {"multiply",
     {{2, 0xFFFFFFEB},
      {3, 0xFFFFFFEB},
      {4, 0x6FFEB},
      {5, 0xFFFFFFFF},
      {6, 0xFFFFFFEB},
      {7, 6},
      {10, 0x4FFF0001},
      {11, 0x7FFFFFFF},
      {12, 1},
      {13, 0x10000000},
      {14, 0x7FFF},
      {1, 0xFFFFFFFF}},
     {},
     -1},
    {"trap", {{1, 11}, {2, 0xF0}, {3, 4}, {15, 0xFFFFF000}}, {}, -1},
};

class Sh2Programs : public testing::TestWithParam<Case> {};

// Each program gets a 100000-cycle budget and must end at SLEEP; on a failure the fault text is
// printed. T is checked as bit 0 of SR.
TEST_P(Sh2Programs, LeaveTheRegistersAndMemoryTheManualGives) {
  const Case& c = GetParam();
  Machine m(c.name);
  EXPECT_EQ(m.core.Run(100000), Stop::Sleep) << m.core.FaultText();
  for (const auto& [reg, value] : c.regs) {
    EXPECT_EQ(m.core.Regs().r[reg], value) << "R" << reg;
  }
  for (const auto& [address, value] : c.memory) {
    EXPECT_EQ(m.bus.mem[address], value) << std::hex << "at 0x" << address;
  }
  if (c.t >= 0) {
    EXPECT_EQ(m.core.Regs().sr & 1, static_cast<uint32_t>(c.t));
  }
  if (c.pr != 0) {
    EXPECT_EQ(m.core.Regs().pr, c.pr);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Sh2Programs, testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct StopCase {
  const char* name;
  Stop stop;
  uint32_t pc;
  uint16_t opcode;
  const char* text;
};

class Sh2Stops : public testing::TestWithParam<StopCase> {};

// A second Run with a larger budget has to return the same stop, so a stop is sticky rather than
// cleared by running again.
TEST_P(Sh2Stops, StopWithThePcAndTheInstruction) {
  const StopCase& c = GetParam();
  Machine m(c.name);
  EXPECT_EQ(m.core.Run(100000), c.stop);
  EXPECT_EQ(m.core.FaultPc(), c.pc);
  EXPECT_EQ(m.core.FaultOpcode(), c.opcode);
  EXPECT_EQ(m.core.FaultText(), c.text);
  // The stop stays.
  EXPECT_EQ(m.core.Run(200000), c.stop);
}

// All three stop at 0xFFFFE802, the second 16-bit instruction after the start at kWindow.
const StopCase kStops[] = {
    {"illegal", Stop::Illegal, 0xFFFFE802, 0xFFFD, "illegal instruction FFFD at PC FFFFE802"},
    {"slot", Stop::IllegalSlot, 0xFFFFE802, 0xAFFF, "illegal slot instruction AFFF at PC FFFFE802"},
    {"address", Stop::AddressError, 0xFFFFE802, 0x6012,
     "address error at 00000001 by instruction 6012 at PC FFFFE802"},
};

INSTANTIATE_TEST_SUITE_P(Table, Sh2Stops, testing::ValuesIn(kStops),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Sh2Cycles, CountTheManualsIssueCycles) {
  // MOV 1, three rounds of DT 1 + BF taken 3, DT 1 + BF not taken 1, SLEEP 3.
  Machine m("cycles");
  EXPECT_EQ(m.core.Run(100000), Stop::Sleep);
  // 1 + 3 × (1 + 3) + (1 + 1) + 3 = 18 cycles, and 1 + 3 × 2 + 2 + 1 = 10 instructions.
  EXPECT_EQ(m.core.Cycles(), 18u);
  EXPECT_EQ(m.core.Instructions(), 10u);
}

TEST(Sh2Cycles, ALimitStopsBetweenInstructionsAndTheRunGoesOn) {
  Machine m("arith");
  // The limit is checked only between instructions, so the cycle count may pass 5. The next Run
  // resumes from there and must reach the same R12 as an uninterrupted run.
  EXPECT_EQ(m.core.Run(5), Stop::Limit);
  EXPECT_GE(m.core.Cycles(), 5u);
  EXPECT_EQ(m.core.Run(100000), Stop::Sleep);
  EXPECT_EQ(m.core.Regs().r[12], 30u);
}

}  // namespace
