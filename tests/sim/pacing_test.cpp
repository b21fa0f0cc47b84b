#include <chrono>

#include "tests/sim/sim_fixture.h"

namespace tolvane::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

SimOptions Paced() {
  SimOptions o = FastOptions();
  o.fast = false;
  return o;
}

// A paced chip hands nothing over before its wire time has passed, however idle or
// loaded the machine is; how close it keeps to the wire is measured, not asserted, by
// bench/sim_pacing_bench.
class SimPacing : public SimFixture {};

TEST_F(SimPacing, EchoTakesAtLeastItsWireTimeAt19200) {
  StartChip(Paced());
  ASSERT_TRUE(Lock());
  ASSERT_TRUE(Erase());
  const auto framed = Framed(Pattern(798, 6));
  const auto start = Clock::now();
  ASSERT_TRUE(host_.Write(framed));
  ASSERT_EQ(host_.Read(framed.size(), 5000), framed);
  // 11 bits a character at 19200 bit/s 8N2: start bit, 8 data bits, 2 stop bits.
  const double wire = static_cast<double>(framed.size()) * 11 / 19200;
  const double ratio = Seconds(Clock::now() - start) / wire;
  RecordProperty("echo_ratio", std::to_string(ratio));
  EXPECT_GT(ratio, 0.97);
}

TEST_F(SimPacing, BlockRoundTripsTakeAtLeastTheirWireTimeAt115200) {
  StartChip(Paced());
  ASSERT_TRUE(ReachBlocks());
  constexpr int kBlocks = 20;
  const auto start = Clock::now();
  for (uint32_t i = 0; i < kBlocks; ++i) {
    ASSERT_TRUE(Expect(Packet(i * kBlockSize, Pattern(kBlockSize, 8)), 0xAA));
  }
  // 133 bytes out and one back, 10 bits each at 115200 bit/s.
  const double wire = kBlocks * 134.0 * 10 / 115200;
  const double ratio = Seconds(Clock::now() - start) / wire;
  RecordProperty("block_ratio", std::to_string(ratio));
  EXPECT_GT(ratio, 0.97);
}

}  // namespace
}  // namespace tolvane::sim::testing
