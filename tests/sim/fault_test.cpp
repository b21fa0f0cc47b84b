/*
 * Checks the text form of faults and how the simulated chip shows each fault to a host. ParseFault
 * turns text such as "kind@arg" or "board:kind@arg" into a Fault, and FaultText turns a Fault back
 * into text. The parameterised suite starts a chip whose flash is filled with 0x12, adds one
 * parsed fault and the case's erase point, and then runs the case's scenario as the host. The
 * noise tests use a host that acts only on the byte it waits for and keeps every byte it skipped,
 * so they can check that no skipped byte looks like an answer and that one seed always gives the
 * same noise.
 */
#include <sys/stat.h>

#include <functional>
#include <string>

#include "tests/sim/sim_fixture.h"

namespace tolvane::sim::testing {
namespace {

// The cases fix the printed form: address arguments come back as upper-case hex with "0x", counts
// come back as decimal, and noise with a zero argument has no "@" part.
TEST(SimFaultText, ParsesEveryKindAndRoundTrips) {
  const struct {
    const char* text;
    FaultKind kind;
    uint32_t arg;
  } cases[] = {
      {"silent", FaultKind::Silent, 0},
      {"no-lock", FaultKind::NoLock, 0},
      {"erase-error", FaultKind::EraseError, 0},
      {"erase-hang", FaultKind::EraseHang, 0},
      {"echo-corrupt@5", FaultKind::EchoCorrupt, 5},
      {"no-start", FaultKind::NoStart, 0},
      {"no-ready", FaultKind::NoReady, 0},
      {"write-error@0x1000", FaultKind::WriteError, 0x1000},
      {"block-hang@0x3FF80", FaultKind::BlockHang, 0x3FF80},
      {"unplug@3", FaultKind::Unplug, 3},
      {"noise", FaultKind::Noise, 0},
      {"noise@42", FaultKind::Noise, 42},
      {"dup-ack@0x100", FaultKind::DupAck, 0x100},
      {"early-ack@2", FaultKind::EarlyAck, 2},
  };
  for (const auto& c : cases) {
    Fault f;
    ASSERT_TRUE(ParseFault(c.text, f)) << c.text;
    EXPECT_EQ(f, (Fault{c.kind, c.arg})) << c.text;
    EXPECT_EQ(FaultText(f), c.text);
  }
  // A decimal address is accepted too. It parses to the same Fault as 0x1000, so it would print
  // back as "write-error@0x1000".
  Fault f;
  ASSERT_TRUE(ParseFault("write-error@4096", f));
  EXPECT_EQ(f.arg, 4096u);
}

// The third member of the Fault is the board number, counted from 1.
TEST(SimFaultText, ABoardNumberLimitsAFaultToThatBoard) {
  Fault f;
  ASSERT_TRUE(ParseFault("2:write-error@0x1000", f));
  EXPECT_EQ(f, (Fault{FaultKind::WriteError, 0x1000, 2}));
  EXPECT_EQ(FaultText(f), "2:write-error@0x1000");
  // Each of these is refused: board 0, a board that is not a number, an empty board, a board with
  // no fault after it, an unknown kind after a board, and a negative board.
  for (const char* text : {"0:silent", "x:silent", ":silent", "2:", "2:bogus", "-1:silent"}) {
    EXPECT_FALSE(ParseFault(text, f)) << text;
  }
}

// Each of these is refused: an argument on silent, a missing argument on echo-corrupt, dup-ack and
// early-ack, an address at or past 0x40000, counts that are too large, text after the hex digits,
// and a kind written in the wrong case.
TEST(SimFaultText, RefusesMalformedFaults) {
  for (const char* text : {"", "bogus", "silent@1", "echo-corrupt", "write-error@",
                           "write-error@0x", "write-error@0x40000", "write-error@12x", "unplug@-1",
                           "unplug@2050", "noise@", "echo-corrupt@99999999999", "Silent", "dup-ack",
                           "dup-ack@0x40000", "early-ack", "early-ack@2048"}) {
    // The Fault starts with a value that is not the default, so the check below shows that a
    // refused parse leaves the output untouched.
    Fault f{FaultKind::Noise, 7};
    EXPECT_FALSE(ParseFault(text, f)) << text;
    EXPECT_EQ(f, (Fault{FaultKind::Noise, 7})) << text;
  }
}

// Each fault with the scenario that shows it from the host's side.
struct FaultCase {
  const char* name;
  const char* fault;
  std::function<void(SimFixture&)> scenario;
  // Only the cases that erase at sync set this, and PrintTo names the erase point only for them.
  EraseAt eraseAt = EraseAt::Download;
};

// Google Test calls this to print the parameter in failure messages.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.fault << (c.eraseAt == EraseAt::Sync ? ", erase at sync" : "");
}

// Reaches the boot program's start answer, which is left unread.
void ToStart(SimFixture& f, const std::vector<uint8_t>& program) {
  // Stops after the download. The scenario then reads the one-byte start answer or shows that it
  // is missing.
  ASSERT_TRUE(f.Lock());
  ASSERT_TRUE(f.Erase());
  ASSERT_TRUE(f.Download(program));
}

const FaultCase kFaultCases[] = {
    {"Silent", "silent",
     [](SimFixture& f) {
       // The chip does not answer the lock byte, on its own or when 0x55 follows it.
       EXPECT_TRUE(f.Quiet({0x00}));
       EXPECT_TRUE(f.Quiet({0x00, 0x55}));
     }},
    {"NoLock", "no-lock",
     [](SimFixture& f) {
       // A normal lock is echoed as 0x00, as the noise test waits for. Here the answer is 0x80 and
       // the chip stays unlocked, so the erase request 0x55 gets no answer.
       EXPECT_TRUE(f.Expect({0x00}, 0x80));
       EXPECT_TRUE(f.Quiet({0x55}));
       EXPECT_FALSE(f.chip_->Stats().locked);
     }},
    {"EraseErrorAtSync", "erase-error",
     [](SimFixture& f) {
       ASSERT_TRUE(f.Lock());
       // When the erase fails at sync, the erase request is answered with 0xFF. The flash keeps
       // its 0x12 fill, which shows that nothing was erased.
       EXPECT_TRUE(f.Expect({0x55}, 0xFF));
       EXPECT_EQ(f.chip_->Flash(), std::vector<uint8_t>(kFlashSize, 0x12));
       EXPECT_EQ(f.chip_->Stats().errors, 1u);
       EXPECT_TRUE(f.Quiet({0x00, 0x00}));  // nothing more to say without a pause
     },
     EraseAt::Sync},
    {"EraseHangAtSync", "erase-hang",
     [](SimFixture& f) {
       ASSERT_TRUE(f.Lock());
       // The 0x55 is written raw because Erase would wait for an answer that never comes. The test
       // waits until the chip reports the erase phase and then sees that it stays silent.
       ASSERT_TRUE(f.host_.Write({0x55}));
       EXPECT_TRUE(f.WaitForChip([](const SimStats& s) { return s.phase == "erase"; }));
       EXPECT_TRUE(f.host_.Drain(kQuietMs).empty());
     },
     EraseAt::Sync},
    // The chip's own order: the whole program is taken and echoed, then the erase fails.
    {"EraseErrorAfterDownload", "erase-error",
     [](SimFixture& f) {
       // The start answer is the erase result: 0xFF here, and after that the chip is halted.
       ToStart(f, Pattern(8, 9));
       EXPECT_EQ(f.host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xFF});
       EXPECT_EQ(f.chip_->Flash(), std::vector<uint8_t>(kFlashSize, 0x12));
       const SimStats s = f.chip_->Stats();
       EXPECT_EQ(s.errors, 1u);
       EXPECT_FALSE(s.started);
       EXPECT_EQ(s.phase, "halted");
       EXPECT_TRUE(f.Quiet({0x00, 0x00}));
     }},
    {"EraseHangAfterDownload", "erase-hang",
     [](SimFixture& f) {
       // The chip hangs in the erase phase, so the start answer never comes.
       ToStart(f, Pattern(8, 9));
       EXPECT_TRUE(f.host_.Drain(kQuietMs).empty());
       EXPECT_EQ(f.chip_->Stats().phase, "erase");
     }},
    {"EchoCorrupt", "echo-corrupt@3",
     [](SimFixture& f) {
       ASSERT_TRUE(f.Lock());
       ASSERT_TRUE(f.Erase());
       // Framed gives 2 length bytes and 8 program bytes, 10 bytes in all. echo-corrupt@3 counts
       // from the first length byte, so the echo of the second program byte comes back with every
       // bit inverted.
       const auto framed = Framed(Pattern(8, 9));
       ASSERT_TRUE(f.host_.Write(framed));
       auto echo = f.host_.Read(framed.size(), kAnswerMs);
       ASSERT_EQ(echo.size(), framed.size());
       EXPECT_EQ(echo[3], static_cast<uint8_t>(~framed[3]));
       // Putting back the one corrupted byte shows that every other echoed byte is correct.
       echo[3] = framed[3];
       EXPECT_EQ(echo, framed);
     }},
    {"NoStart", "no-start",
     [](SimFixture& f) {
       ToStart(f, Pattern(8, 9));
       EXPECT_TRUE(f.host_.Drain(kQuietMs).empty());
     }},
    {"NoReady", "no-ready",
     [](SimFixture& f) {
       ToStart(f, Pattern(8, 9));
       // The start answer 0xAA still comes. After the host moves to the boot program line, the
       // ready request 0xAB, normally answered with 0xCD, gets no answer.
       ASSERT_EQ(f.host_.Read(1, kAnswerMs), std::vector<uint8_t>{0xAA});
       ASSERT_TRUE(f.host_.SetLine(kBootProgram));
       EXPECT_TRUE(f.Quiet({0xAB}));
     }},
    {"WriteError", "write-error@0x110",
     [](SimFixture& f) {
       // The address 0x110 lies inside the block that starts at 0x100, so that block is the one
       // that fails. Its first byte keeps the erased value 0xFF, not the block's data.
       ASSERT_TRUE(f.ReachBlocks());
       EXPECT_TRUE(f.Expect(Packet(0x80, Pattern(kBlockSize, 1)), 0xAA));
       EXPECT_TRUE(f.Expect(Packet(0x100, Pattern(kBlockSize, 2)), 0xFF));
       EXPECT_EQ(f.chip_->Flash()[0x100], 0xFF);
       EXPECT_FALSE(f.chip_->Stats().complete);
     }},
    {"BlockHang", "block-hang@0x100",
     [](SimFixture& f) {
       // The block at the hang address gets no answer, and neither does any block after it.
       ASSERT_TRUE(f.ReachBlocks());
       EXPECT_TRUE(f.Expect(Packet(0x80, Pattern(kBlockSize, 1)), 0xAA));
       EXPECT_TRUE(f.Quiet(Packet(0x100, Pattern(kBlockSize, 2))));
       EXPECT_TRUE(f.Quiet(Packet(0x180, Pattern(kBlockSize, 3))));
       EXPECT_FALSE(f.chip_->Stats().complete);
     }},
    {"DupAck", "dup-ack@0x110",
     [](SimFixture& f) {
       // The block that holds 0x110 is acknowledged twice. The next block gets one 0xAA and
       // nothing more, and the write still completes.
       ASSERT_TRUE(f.ReachBlocks());
       EXPECT_TRUE(f.Expect(Packet(0x80, Pattern(kBlockSize, 1)), 0xAA));
       ASSERT_TRUE(f.host_.Write(Packet(0x100, Pattern(kBlockSize, 2))));
       EXPECT_EQ(f.host_.Read(2, kAnswerMs), (std::vector<uint8_t>{0xAA, 0xAA}));
       EXPECT_TRUE(f.Expect(Packet(0x180, Pattern(kBlockSize, 3)), 0xAA));
       EXPECT_TRUE(f.host_.Drain(kQuietMs).empty());
       EXPECT_TRUE(f.chip_->Stats().complete);
     }},
    {"EarlyAck", "early-ack@1",
     [](SimFixture& f) {
       // early-ack@1 hits the second block, counted from 0.
       ASSERT_TRUE(f.ReachBlocks());
       EXPECT_TRUE(f.Expect(Packet(0x0, Pattern(kBlockSize, 1)), 0xAA));
       // The 0xAA comes once the address is in, before the rest of the packet.
       const auto packet = Packet(0x80, Pattern(kBlockSize, 2));
       // Packet bytes 0 to 2 are the address. The block counter still shows only the first block,
       // which shows that the early 0xAA comes before the block is taken.
       EXPECT_TRUE(f.Expect({packet.begin(), packet.begin() + 3}, 0xAA));
       EXPECT_EQ(f.chip_->Stats().packets, 1u);
       EXPECT_TRUE(f.Expect({packet.begin() + 3, packet.end()}, 0xAA));
       EXPECT_TRUE(f.Expect(Packet(0x100, Pattern(kBlockSize, 3)), 0xAA));
       EXPECT_TRUE(f.host_.Drain(kQuietMs).empty());
     }},
    {"UnplugAfterReady", "unplug@0",
     [](SimFixture& f) {
       // unplug@0 drops the device right after the ready answer, before any block is sent.
       ASSERT_TRUE(f.ReachBlocks());
       EXPECT_TRUE(f.host_.HungUp(kAnswerMs));
     }},
    {"UnplugAfterTwoBlocks", "unplug@2",
     [](SimFixture& f) {
       // After two acknowledged blocks the device goes away. The session report counts 2 blocks
       // and the device path no longer exists.
       ASSERT_TRUE(f.ReachBlocks());
       EXPECT_TRUE(f.Expect(Packet(0x0, Pattern(kBlockSize, 1)), 0xAA));
       EXPECT_TRUE(f.Expect(Packet(0x80, Pattern(kBlockSize, 2)), 0xAA));
       EXPECT_TRUE(f.host_.HungUp(kAnswerMs));
       SessionReport report;
       ASSERT_TRUE(f.chip_->WaitSessionEnd(kAnswerMs, &report));
       EXPECT_EQ(report.stats.endReason, "unplugged");
       EXPECT_FALSE(report.stats.complete);
       EXPECT_EQ(report.stats.blocksWritten, 2u);
       EXPECT_TRUE(f.chip_->Unplugged());
       struct stat st;
       EXPECT_NE(stat(f.chip_->DevicePath().c_str(), &st), 0);
     }},
};

class SimFaultBehaviour : public SimFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaultBehaviour, ShowsToTheHost) {
  SimOptions o = FastOptions();
  // A 0x12 fill tells flash the chip never erased apart from erased 0xFF.
  o.initialFlash.assign(kFlashSize, 0x12);
  o.eraseAt = GetParam().eraseAt;
  Fault fault;
  ASSERT_TRUE(ParseFault(GetParam().fault, fault));
  o.faults.push_back(fault);
  StartChip(o);
  // The scenario runs on this fixture, so it uses the chip and host that StartChip set up.
  GetParam().scenario(*this);
}

// Creates one test for each entry of kFaultCases.
INSTANTIATE_TEST_SUITE_P(Faults, SimFaultBehaviour, ::testing::ValuesIn(kFaultCases), CaseName());

// A host that, like the real one, acts only on the bytes it waits for.
class SimNoise : public SimFixture {
 protected:
  // Fails the test if the byte does not come within kAnswerMs. Every byte skipped on the way is
  // added to noise_.
  void WaitFor(uint8_t byte) { ASSERT_TRUE(host_.WaitFor(byte, kAnswerMs, &noise_)); }
  std::vector<uint8_t> noise_;
};

TEST_F(SimNoise, SendsHarmlessBytesBetweenAnswersAndTheWriteStillCompletes) {
  SimOptions o = FastOptions();
  // Noise with argument 0, the form that prints as plain "noise".
  o.faults.push_back({FaultKind::Noise, 0});
  StartChip(o);
  ASSERT_TRUE(host_.Write({0x00}));
  WaitFor(0x00);
  ASSERT_TRUE(host_.Write({0x55}));
  WaitFor(0xAA);
  const auto framed = Framed(Pattern(100, 5));
  ASSERT_TRUE(host_.Write(framed));
  // The echo is read as a whole, so any noise inside it would fail this comparison.
  EXPECT_EQ(host_.Read(framed.size(), kAnswerMs), framed);  // the echo is never disturbed
  WaitFor(0xAA);
  ASSERT_TRUE(host_.SetLine(kBootProgram));
  ASSERT_TRUE(host_.Write({0xAB}));
  WaitFor(0xCD);
  for (uint32_t address = 0; address < 8 * kBlockSize; address += kBlockSize) {
    ASSERT_TRUE(host_.Write(Packet(address, Pattern(kBlockSize, 7))));
    WaitFor(0xAA);
  }
  // Noise can follow the last answer, so it is drained and counted too.
  const auto tail = host_.Drain(kQuietMs);
  noise_.insert(noise_.end(), tail.begin(), tail.end());

  EXPECT_TRUE(chip_->Stats().complete);
  EXPECT_GE(noise_.size(), 11u);  // at least one after each of 11 answers
  // No noise byte equals an answer the host waits for (0x00, 0xAA, 0xCD, 0xFF), so a host that
  // waits for one of them cannot be misled.
  for (uint8_t b : noise_) {
    EXPECT_TRUE(b != 0x00 && b != 0xAA && b != 0xCD && b != 0xFF) << int{b};
  }
}

TEST_F(SimNoise, SameSeedSameNoise) {
  std::vector<std::vector<uint8_t>> runs;
  // StartChip runs twice with seed 7, and each run records the lock answer and the noise that
  // follows it.
  for (uint32_t seed : {7u, 7u}) {
    SimOptions o = FastOptions();
    o.faults.push_back({FaultKind::Noise, seed});
    StartChip(o);
    ASSERT_TRUE(host_.Write({0x00}));
    // The noise leaves with the answer, so it is all there once the answer is.
    std::vector<uint8_t> run = host_.Read(1, kAnswerMs);
    const auto noise = host_.Drain(kQuietMs);
    run.insert(run.end(), noise.begin(), noise.end());
    runs.push_back(run);
  }
  // At least the answer and one noise byte, so the comparison below is not made on the answer
  // alone.
  EXPECT_GE(runs[0].size(), 2u);
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace tolvane::sim::testing
