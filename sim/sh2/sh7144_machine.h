#pragma once

// An SH7144 running a boot program: the SH-2 core with the chip's RAM and flash, SCI1,
// CMT0 and the flash controller. Time is the CPU's clock, in cycles from the program's
// start. No I/O: bytes from the host come in through Receive, bytes for the host go
// out through the send callback, trace lines through the trace callback.
//
// The core runs in slices against the wire's times. A poll loop that reads SCI1's SSR
// and comes back to the same registers without writing anything is waiting for the
// line: the chip is idle until the next byte, which costs nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sh2/sh2_core.h"

namespace tolvane::sim::sh7144 {

struct HostFrame {
  uint32_t baud = 0;
  uint8_t dataBits = 8;
  bool parity = false;
};

struct MachineOptions {
  uint32_t peripheralHz = 29491200;
  // BRR as the boot mode set it after measuring the host's rate.
  uint8_t brr = 47;
  // Drawn per 128-byte unit: how long its cells need under the programming pulse.
  uint32_t seed = 1;
  bool fwe = true;
  std::function<void(uint8_t byte, uint64_t cycle)> send;
  std::function<void(const std::string& line)> trace;
};

class Machine final : private sh2::Bus {
 public:
  // `flash` (256 KiB) is the chip's flash: the program's writes land there.
  Machine(MachineOptions options, std::vector<uint8_t>& flash, const std::vector<uint8_t>& program);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  uint32_t CpuHz() const { return cpuHz_; }
  uint64_t Cycle() const { return core_.Cycles(); }
  // Runs the program up to `cycle` (less when it stops).
  void RunTo(uint64_t cycle);
  // A byte from the host whose last stop bit has come in at `cycle`.
  void Receive(uint8_t byte, const HostFrame& frame, uint64_t cycle);
  // When the program next needs the core; none while it waits for the line or has
  // stopped.
  std::optional<uint64_t> NextRun() const;
  bool Idle() const { return idle_; }
  bool Stopped() const { return !stopText_.empty(); }
  // A line naming why the program stopped: a fault of the core or a misuse of the
  // flash or a peripheral.
  const std::string& StopText() const { return stopText_; }
  sh2::Core& Core() { return core_; }
  // The rate SCI1 runs at now.
  double SciBaud() const;

 private:
  uint32_t Read(uint32_t address, int size) override;
  void Write(uint32_t address, uint32_t value, int size) override;

  void Misuse(const std::string& what);
  void Trace(const char* reg, bool write, uint32_t value);
  void FlushTrace();
  uint64_t Ns(uint64_t ns) const;  // nanoseconds as cycles
  double Us(uint64_t cycles) const;
  uint64_t BitCycles() const;
  uint64_t FrameCycles() const;
  void UpdateTx();
  void StartTx();
  uint8_t SsrRead();
  void SsrWrite(uint8_t value);
  void CmtSync();
  uint32_t CmtRead(uint32_t address);
  void CmtWrite(uint32_t address, uint32_t value);
  uint32_t FlashRead(uint32_t address, int size);
  void FlashWrite(uint32_t address, uint32_t value, int size);
  void Flmcr1Write(uint8_t value);
  void EndPulse();
  void CloseUnit();

  MachineOptions options_;
  std::vector<uint8_t>& flash_;
  std::vector<uint8_t> ram_;
  uint32_t cpuHz_;
  sh2::Core core_;
  std::string stopText_;
  bool idle_ = false;

  // SCI1.
  uint8_t smr_, brr_, scr_, tdr_ = 0xFF, ssr_ = 0x84, rdr_ = 0, sdcr_ = 0xF2;
  uint8_t ssrSeen_ = 0;     // flags read as 1, which a 0 written clears
  bool txPending_ = false;  // TDR holds a byte for the shift register
  uint64_t txFreeAt_ = 0;   // the shift register is empty from here
  bool txBusy_ = false;
  // The last SSR poll: registers and writes, to see a loop that only waits.
  bool pollSeen_ = false;
  sh2::Registers pollRegs_;
  uint64_t pollWrites_ = 0;
  uint8_t pollValue_ = 0;

  // CMT0.
  uint16_t cmstr_ = 0, cmcsr_ = 0, cmcnt_ = 0, cmcor_ = 0xFFFF;
  uint64_t cmtBase_ = 0;  // cycle of the count in cmcnt_

  // Flash controller.
  uint8_t flmcr1_ = 0;
  uint8_t ebr1_ = 0, ebr2_ = 0;
  uint16_t ramer_ = 0;
  uint64_t sweAt_ = 0, psuAt_ = 0, pAt_ = 0, pvAt_ = 0, dummyAt_ = 0;
  // Unset until the step has been taken once.
  std::optional<uint64_t> pOffAt_, psuOffAt_;
  uint32_t dummyAddress_ = 0xFFFFFFFF;
  std::vector<uint8_t> latch_;
  int64_t latchUnit_ = -1;  // the unit the latch is filled for
  bool latchWritten_ = false;
  int64_t seqUnit_ = -1;  // the unit being programmed since its first pulse
  uint32_t tries_ = 0;
  std::vector<uint32_t> exposureNs_;  // per unit: pulse time its unprogrammed cells had
  std::vector<bool> programmed_;      // per unit: programmed since the erase

  // Trace lines: repeated identical reads are counted, not printed.
  std::string lastTrace_;
  uint32_t repeats_ = 0;
};

}  // namespace tolvane::sim::sh7144
