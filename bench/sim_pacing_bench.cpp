// How closely the simulated chip keeps to the wire's pace, seen from a scripted host
// on its pseudo-terminal: the boot program's echo at 19200 bit/s 8N2 and block round
// trips at 115200 bit/s 8N1, each as a ratio to its wire time. The echo should be
// within a few percent of 1; the blocks also carry the host's own turnaround. The
// tests only hold the lower bound, which load cannot break.
//
//   sim_pacing_bench [--blocks N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_chip.h"
#include "tests/sim/scripted_host.h"

namespace {

using namespace tolvane::sim;
using namespace tolvane::sim::testing;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool Ask(ScriptedHost& host, const std::vector<uint8_t>& send, uint8_t answer) {
  return host.Write(send) && host.Read(1, 2000) == std::vector<uint8_t>{answer};
}

SimOptions Paced() {
  SimOptions o;
  o.eraseMs = 1;
  o.blockMs = 0;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) blocks = std::atoi(argv[++i]);
  }

  SimChip chip(Paced());
  chip.Start();
  ScriptedHost host;
  if (!host.Open(chip.DevicePath()) || !host.SetLine(kBootMode) || !Ask(host, {0x00}, 0x00) ||
      !Ask(host, {0x55}, 0xAA)) {
    std::fprintf(stderr, "the chip did not lock or erase\n");
    return 1;
  }

  const std::vector<uint8_t> framed = Framed(Pattern(2000, 6));
  auto start = Clock::now();
  if (!host.Write(framed) || host.Read(framed.size(), 10000) != framed) {
    std::fprintf(stderr, "the echo differs\n");
    return 1;
  }
  // 11 bits a character at 19200 bit/s 8N2: start bit, 8 data bits, 2 stop bits.
  const double echoWire = static_cast<double>(framed.size()) * 11 / 19200;
  const double echo = Seconds(Clock::now() - start);
  std::printf("echo of %zu bytes at 19200 bit/s: %.3f s, wire %.3f s, ratio %.4f\n", framed.size(),
              echo, echoWire, echo / echoWire);

  if (host.Read(1, 2000) != std::vector<uint8_t>{0xAA} || !host.SetLine(kBootProgram) ||
      !Ask(host, {0xAB}, 0xCD)) {
    std::fprintf(stderr, "the boot program did not start\n");
    return 1;
  }
  start = Clock::now();
  for (int i = 0; i < blocks; ++i) {
    const auto address = static_cast<uint32_t>(i % (kFlashSize / kBlockSize)) * kBlockSize;
    if (!Ask(host, Packet(address, Pattern(kBlockSize, 8)), 0xAA)) {
      std::fprintf(stderr, "block %d was not answered 0xAA\n", i);
      return 1;
    }
  }
  // 133 bytes out and one back, 10 bits each at 115200 bit/s.
  const double blockWire = blocks * 134.0 * 10 / 115200;
  const double block = Seconds(Clock::now() - start);
  std::printf("%d block round trips at 115200 bit/s: %.3f s, wire %.3f s, ratio %.4f\n", blocks,
              block, blockWire, block / blockWire);
  return 0;
}
