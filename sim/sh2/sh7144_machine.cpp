/*
 * Simulates an SH7144 around an sh2::Core. The machine owns the on-chip RAM, works on the caller's
 * flash bytes, and serves as the core's Bus for everything else: SCI1, CMT0 and the flash
 * controller registers. The constructor loads the boot program into the boot window. The host then
 * advances time with NextRun and RunTo and delivers line bytes with Receive; the core runs in
 * slices, and peripheral state is brought up to the current cycle count lazily, at each access.
 * Any use the model rejects goes through Misuse, which keeps the first message and stops the core.
 * Flash programming checks the order and spacing of the FLMCR1 bits, and changes cells only once a
 * unit's summed pulse time reaches a need derived from the seed.
 */
#include "sim/sh2/sh7144_machine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/sh2/sh7144_facts.h"

namespace tolvane::sim::sh7144 {

namespace {

// Slice of core time run at a time while the program is busy: shorter than one
// character at 115200 bit/s, so that an answer is never held back by the slicing.
constexpr uint64_t kSliceNs = 50000;

// Pads the value to `digits` upper-case hex digits after "0x", for example Hex(0x1B0, 4) gives
// "0x01B0". The 16-byte buffer holds the longest result, "0x" plus 8 digits and the terminator.
std::string Hex(uint32_t v, int digits = 8) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// Pulse time the cells of a unit need: spread so that a write meets units done in
// one pulse, units that need reprogramming and a few that need the long pulses.
uint32_t NeededNs(uint32_t unit, uint32_t seed) {
  static constexpr uint32_t kNeeds[] = {10000, 25000, 30000, 45000, 60000, 100000, 175000, 300000};
  // Mixes the unit number with the seed, so the same seed gives each unit the same need in every
  // run, while another seed reshuffles the needs.
  uint32_t h = unit * 0x9E3779B1u ^ seed * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  // The low three bits pick one of the eight entries.
  return kNeeds[h % 8];
}

}  // namespace

// The initialisers read options_ after it is moved in, and core_ takes ram_.data(), so these
// members have to be built before cpuHz_ and core_. latch_ starts as all 0xFF, and a 0xFF byte
// leaves its cell unchanged when a pulse applies the latch. There is one exposure and one
// programmed entry for each of the 2048 units.
Machine::Machine(MachineOptions options, std::vector<uint8_t>& flash,
                 const std::vector<uint8_t>& program)
    : options_(std::move(options)),
      flash_(flash),
      ram_(F(kRamSize), 0),
      cpuHz_(options_.peripheralHz * F(kCpuClockPerPeripheral)),
      core_(*this, ram_.data(), F(kRamBase), F(kRamSize)),
      smr_(static_cast<uint8_t>(F(kBootRomSmr))),
      brr_(options_.brr),
      scr_(static_cast<uint8_t>(F(kBootRomScr))),
      latch_(F(kWriteUnit), 0xFF),
      exposureNs_(F(kFlashSize) / F(kWriteUnit), 0),
      programmed_(F(kFlashSize) / F(kWriteUnit), false) {
  // 0xFFFFE800 - 0xFFFFE000 = 0x800, so the program starts 2 KiB into RAM. At most 0x2000 - 0x800
  // = 0x1800 bytes are copied; bytes beyond that are not loaded.
  const uint32_t offset = F(kBootWindow) - F(kRamBase);
  std::copy_n(program.begin(), std::min<size_t>(program.size(), ram_.size() - offset),
              ram_.begin() + offset);
  core_.Regs().pc = F(kBootWindow);
  core_.Regs().sr = F(kResetSr);
}

// Emits any count of repeated reads still held back.
Machine::~Machine() {
  FlushTrace();
}

// Converts nanoseconds to CPU cycles, rounding up so that a required minimum interval is never
// shortened. At 20 MHz, 1000 ns gives exactly 20 cycles and 1001 ns gives 21.
uint64_t Machine::Ns(uint64_t ns) const {
  return (ns * cpuHz_ + 999'999'999ull) / 1'000'000'000ull;
}

double Machine::Us(uint64_t cycles) const {
  return static_cast<double>(cycles) * 1e6 / cpuHz_;
}

// P / (32 * 4^CKS * (BRR + 1)); for example P = 20 MHz, CKS = 0 and BRR = 64 give 20e6 / 2080 ≈
// 9615.4 bit/s.
double Machine::SciBaud() const {
  return static_cast<double>(options_.peripheralHz) /
         (32.0 * std::pow(4.0, smr_ & F(kSmrCks)) * (brr_ + 1));
}

// The same divisor in integer CPU cycles: 32 << 2n equals 32 * 4^n. The example above gives 2080
// cycles per bit.
uint64_t Machine::BitCycles() const {
  return (32ull << (2 * (smr_ & F(kSmrCks)))) * (brr_ + 1ull) * F(kCpuClockPerPeripheral);
}

uint64_t Machine::FrameCycles() const {
  // Start bit, 7 or 8 data bits, an optional parity bit and 1 or 2 stop bits. For 8N1 that is 10
  // bits, or 20800 cycles in the example above.
  const uint64_t bits = 1 + ((smr_ & F(kSmrChr)) != 0 ? 7 : 8) + ((smr_ & F(kSmrPe)) != 0 ? 1 : 0) +
                        ((smr_ & F(kSmrStop)) != 0 ? 2 : 1);
  return bits * BitCycles();
}

void Machine::Misuse(const std::string& what) {
  // Only the first misuse is kept and reported; later calls change nothing, so the message names
  // the cause rather than its consequences.
  if (!stopText_.empty()) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, " (PC %08X, %.1f us)", core_.Regs().pc, Us(core_.Cycles()));
  stopText_ = what + buf;
  // The core finishes the current instruction before it stops, so a rejected access still
  // completes: reads return 0 and rejected writes are dropped.
  core_.RequestStop();
  if (options_.trace) {
    FlushTrace();
    options_.trace("stopped: " + stopText_);
  }
}

void Machine::FlushTrace() {
  // Reports how many identical reads were folded into the previous line, and resets the count.
  if (repeats_ > 0 && options_.trace) {
    options_.trace("  (the same " + std::to_string(repeats_) + " more times)");
  }
  repeats_ = 0;
}

void Machine::Trace(const char* reg, bool write, uint32_t value) {
  if (!options_.trace) return;
  char key[64];
  // The key leaves out the time, so a read polled again at the same PC with the same value counts
  // as a repeat. Writes are never folded.
  std::snprintf(key, sizeof key, "%08X %s %s %02X", core_.Regs().pc, reg, write ? "<-" : "->",
                value);
  if (!write && lastTrace_ == key) {
    ++repeats_;
    return;
  }
  FlushTrace();
  lastTrace_ = key;
  char line[128];
  std::snprintf(line, sizeof line, "%12.2f us  PC %08X  %-6s %s %02X", Us(core_.Cycles()),
                core_.Regs().pc, reg, write ? "<-" : "->", value);
  options_.trace(line);
}

// Returns the cycle at which the host should next call RunTo, or nothing when only a received byte
// can change anything. A frame in progress needs a wake-up when it ends, and never earlier than
// one cycle ahead. A running program gets the sooner of that and one 50 µs slice.
std::optional<uint64_t> Machine::NextRun() const {
  // A frame still in the shift register or in TDR goes out on its own time.
  std::optional<uint64_t> tx;
  if (txBusy_) tx = std::max(txFreeAt_, core_.Cycles() + 1);
  if (Stopped() || idle_) return tx;
  const uint64_t next = core_.Cycles() + Ns(kSliceNs);
  return tx ? std::min(*tx, next) : next;
}

void Machine::RunTo(uint64_t cycle) {
  // While stopped, time only moves forward, but frames already sent still finish and queued ones
  // still go out.
  if (Stopped()) {
    core_.SetCycles(std::max(core_.Cycles(), cycle));
    UpdateTx();
    return;
  }
  // Idle is set only when no frame is in progress or pending, so there is nothing to update; the
  // busy-wait is skipped by jumping the clock.
  if (idle_) {
    core_.SetCycles(std::max(core_.Cycles(), cycle));
    return;
  }
  while (!Stopped() && !idle_ && core_.Cycles() < cycle) {
    // Requested comes from Misuse or from the idle detection; `continue` goes back to the loop
    // condition, which ends the loop in both of those cases. Any other stop is a core fault, which
    // the core keeps returning.
    const sh2::Stop stop = core_.Run(cycle);
    if (stop == sh2::Stop::Limit) break;
    if (stop == sh2::Stop::Requested) continue;
    if (stop == sh2::Stop::Sleep) {
      stopText_ = "the program stopped: " + core_.FaultText();
    } else {
      stopText_ = core_.FaultText();
    }
    if (options_.trace) {
      FlushTrace();
      options_.trace("stopped: " + stopText_);
    }
  }
  // A stopped core's time still passes for what it has sent.
  if (Stopped()) core_.SetCycles(std::max(core_.Cycles(), cycle));
  UpdateTx();
}

// `cycle` is when the byte's frame ends on the line. The core first runs up to that point, so the
// program sees every earlier flag change before this byte arrives.
void Machine::Receive(uint8_t byte, const HostFrame& frame, uint64_t cycle) {
  RunTo(cycle);
  // Ensures the byte never lands before `cycle`, even if the run stopped short of it.
  if (core_.Cycles() < cycle) core_.SetCycles(cycle);
  UpdateTx();
  const uint8_t errors = static_cast<uint8_t>(F(kSsrOrer) | F(kSsrFer) | F(kSsrPer));
  const char* what = nullptr;
  // The checks come in order: receiver off, then a pending error flag, then a frame mismatch, then
  // an overrun. Only the first check that applies takes effect.
  if ((scr_ & F(kScrRe)) == 0) {
    what = "lost: receiver off";
  } else if ((ssr_ & errors) != 0) {
    what = "lost: an error flag stops reception";
  } else {
    const double rate = SciBaud();
    // Percent difference between the two rates. A host at 9600 bit/s against 9615.4 is 0.16% off
    // and is accepted; a host at 19200 bit/s is 99.7% off and gets a framing error.
    const double off = std::fabs(frame.baud / rate - 1.0) * 100.0;
    const uint8_t bits = (smr_ & F(kSmrChr)) != 0 ? 7 : 8;
    if ((smr_ & F(kSmrAsync)) != 0 || off > F(kRateTolerancePercent) || frame.dataBits != bits ||
        frame.parity != ((smr_ & F(kSmrPe)) != 0)) {
      ssr_ |= static_cast<uint8_t>(F(kSsrFer));
      // FER is set, RDR takes a value that always differs from the byte sent, and RDRF stays
      // clear.
      rdr_ = static_cast<uint8_t>(byte ^ 0x5A);
      what = "framing error";
    } else if ((ssr_ & F(kSsrRdrf)) != 0) {
      // The earlier byte has not been read yet, so it stays in RDR, and ORER then blocks any
      // further bytes.
      ssr_ |= static_cast<uint8_t>(F(kSsrOrer));
      what = "overrun";
    } else {
      rdr_ = byte;
      ssr_ |= static_cast<uint8_t>(F(kSsrRdrf));
    }
  }
  // Any byte, even a lost one, wakes an idle program and restarts the idle detection.
  idle_ = false;
  pollSeen_ = false;
  if (options_.trace) {
    FlushTrace();
    // Clearing lastTrace_ makes the next register read print a line instead of adding to a count.
    lastTrace_.clear();
    char line[96];
    std::snprintf(line, sizeof line, "%12.2f us  line   in %02X%s%s", Us(cycle), byte,
                  what != nullptr ? ": " : "", what != nullptr ? what : "");
    options_.trace(line);
  }
}

// The shift register finishes frames on its own time; TDRE and TEND follow.
void Machine::UpdateTx() {
  const uint64_t now = core_.Cycles();
  // Loops because a jump in time can pass the ends of several frames. A pending byte starts
  // exactly when the previous frame ended (`at`), not at `now`, so consecutive frames keep their
  // exact spacing. TDRE is set again as TDR moves into the shift register.
  while (txBusy_ && now >= txFreeAt_) {
    txBusy_ = false;
    if (txPending_) {
      txPending_ = false;
      const uint64_t at = txFreeAt_;
      ssr_ |= static_cast<uint8_t>(F(kSsrTdre));
      txBusy_ = true;
      txFreeAt_ = at + FrameCycles();
      if (options_.send) options_.send(tdr_, at);
    }
  }
  // TEND is set only when the shift register is empty, nothing is pending and TDRE is set.
  if (!txBusy_ && !txPending_ && (ssr_ & F(kSsrTdre)) != 0)
    ssr_ |= static_cast<uint8_t>(F(kSsrTend));
}

// Called when the program clears TDRE after writing TDR. With the shift register free, the frame
// starts now and TDRE is set again at once. Otherwise the byte waits in TDR and TDRE stays clear
// until UpdateTx moves it; a second byte cannot queue, because TDRE must read as 1 before it can
// be cleared.
void Machine::StartTx() {
  UpdateTx();
  ssr_ &= static_cast<uint8_t>(~F(kSsrTend));
  if (!txBusy_) {
    const uint64_t now = core_.Cycles();
    ssr_ |= static_cast<uint8_t>(F(kSsrTdre));
    txBusy_ = true;
    txFreeAt_ = now + FrameCycles();
    if (options_.send) options_.send(tdr_, now);
  } else {
    txPending_ = true;
  }
}

uint8_t Machine::SsrRead() {
  UpdateTx();
  const uint8_t value = ssr_;
  // A poll that finds nothing and comes round to the very same state waits for the
  // line, and only the line can change what it reads.
  const bool quiet = (value & F(kSsrRdrf)) == 0 && !txBusy_ && !txPending_;
  // Two quiet reads in a row with the same value, the same write count and identical registers
  // mean the program is looping without changing anything. For example, a loop that reads SSR,
  // tests RDRF and branches back reaches the read with the same PC each time. The core is stopped,
  // and RunTo then skips time until Receive.
  if (quiet && pollSeen_ && pollValue_ == value && pollWrites_ == core_.Writes() &&
      pollRegs_ == core_.Regs()) {
    idle_ = true;
    core_.RequestStop();
  }
  pollSeen_ = quiet;
  pollRegs_ = core_.Regs();
  pollWrites_ = core_.Writes();
  pollValue_ = value;
  // Remembers which flags were read as 1, so SsrWrite can tell which of them may be cleared.
  ssrSeen_ = value;
  return value;
}

void Machine::SsrWrite(uint8_t value) {
  UpdateTx();
  // A flag is cleared by writing 0 to it after reading it as 1; TEND only reads.
  const uint8_t clearable =
      static_cast<uint8_t>(F(kSsrTdre) | F(kSsrRdrf) | F(kSsrOrer) | F(kSsrFer) | F(kSsrPer));
  // Clears only flags that were read as 1, are still set and are written as 0; writing 1 never
  // sets a flag. For example, after SSR reads 0x84 (TDRE and TEND), writing 0x04 clears 0x84 &
  // 0x84 & ~0x04 & 0xF8 = 0x80, which is TDRE.
  const auto cleared = static_cast<uint8_t>(ssrSeen_ & ssr_ & ~value & clearable);
  ssrSeen_ = static_cast<uint8_t>(ssrSeen_ & ~cleared);
  ssr_ = static_cast<uint8_t>(ssr_ & ~cleared);
  // Clearing TDRE is what sends the byte in TDR.
  if ((cleared & F(kSsrTdre)) != 0) {
    if ((scr_ & F(kScrTe)) == 0) {
      Misuse("SCI1: a byte sent with the transmitter off");
      return;
    }
    StartTx();
  }
}

// Brings the counter up to the core's time. While the timer is stopped, the base follows `now`, so
// stopped time is never counted. The divider is 8 * 4^CKS peripheral clocks (8, 32, 128 or 512),
// in CPU cycles, and only whole ticks move the base, so partial ticks carry over to the next call.
void Machine::CmtSync() {
  const uint64_t now = core_.Cycles();
  if ((cmstr_ & 1) == 0) {
    cmtBase_ = now;
    return;
  }
  const uint64_t div = (8ull << (2 * (cmcsr_ & F(kCmcsrCks)))) * F(kCpuClockPerPeripheral);
  const uint64_t ticks = (now - cmtBase_) / div;
  if (ticks == 0) return;
  cmtBase_ += ticks * div;
  // Counts up to CMCOR, sets CMF and starts again from 0.
  uint64_t count = cmcnt_;
  uint64_t left = ticks;
  // A count above CMCOR, which the program can write, runs up to 0xFFFF and wraps to 0 before it
  // can match.
  if (count > cmcor_) {
    const uint64_t toWrap = 0x10000 - count;
    if (left < toWrap) {
      cmcnt_ = static_cast<uint16_t>(count + left);
      return;
    }
    left -= toWrap;
    count = 0;
  }
  // For example, with CMCOR = 99, a count of 90 and 25 ticks: 9 ticks reach 99, the 10th wraps to
  // 0, and 15 ticks remain, so CMCNT becomes 15 and CMF is set.
  const uint64_t toMatch = cmcor_ - count;
  if (left <= toMatch) {
    cmcnt_ = static_cast<uint16_t>(count + left);
    // Landing exactly on CMCOR sets CMF; the counter reads CMCOR until the next tick takes it to
    // 0.
    if (left == toMatch) cmcsr_ |= static_cast<uint16_t>(F(kCmcsrCmf));
    return;
  }
  cmcsr_ |= static_cast<uint16_t>(F(kCmcsrCmf));
  left -= toMatch + 1;
  // Several complete cycles fold into the modulo, and CMF is set once for all of them.
  cmcnt_ = static_cast<uint16_t>(left % (cmcor_ + 1ull));
}

// Only 16-bit accesses inside the CMT range get here; any address other than the first three
// returns CMCOR.
uint32_t Machine::CmtRead(uint32_t address) {
  CmtSync();
  if (address == F(kCmstr)) return cmstr_;
  if (address == F(kCmcsr0)) return cmcsr_;
  if (address == F(kCmcnt0)) return cmcnt_;
  return cmcor_;
}

void Machine::CmtWrite(uint32_t address, uint32_t value) {
  // Syncing first makes the time before the write count under the old settings.
  CmtSync();
  const auto v = static_cast<uint16_t>(value);
  if (address == F(kCmstr)) {
    cmstr_ = v & 3;
  } else if (address == F(kCmcsr0)) {
    const auto cmf = static_cast<uint16_t>(F(kCmcsrCmf));
    // Bit 0x40 and the CKS bits take the written value. CMF can only be cleared: it stays set only
    // if it was set and is written as 1.
    cmcsr_ = static_cast<uint16_t>((v & 0x43) | (cmcsr_ & v & cmf));
  } else if (address == F(kCmcnt0)) {
    cmcnt_ = v;
  } else {
    cmcor_ = v;
  }
}

uint32_t Machine::Read(uint32_t address, int size) {
  // Dispatch order: the flash (the range starts at address 0), SCI1 byte registers, CMT 16-bit
  // registers, the flash controller registers, and otherwise a misuse that reads 0.
  if (address < F(kFlashBase) + F(kFlashSize)) return FlashRead(address, size);
  if (address >= F(kSmr1) && address <= F(kSdcr1)) {
    if (size != 1) {
      Misuse("SCI1 register " + Hex(address) + " read as " + std::to_string(size) + " bytes");
      return 0;
    }
    uint8_t v = 0;
    const char* name = "SCI1";
    if (address == F(kSmr1)) {
      v = smr_, name = "SMR1";
    } else if (address == F(kBrr1)) {
      v = brr_, name = "BRR1";
    } else if (address == F(kScr1)) {
      v = scr_, name = "SCR1";
    } else if (address == F(kTdr1)) {
      v = tdr_, name = "TDR1";
    } else if (address == F(kSsr1)) {
      v = SsrRead(), name = "SSR1";
    } else if (address == F(kRdr1)) {
      v = rdr_, name = "RDR1";
    } else {
      v = sdcr_, name = "SDCR1";
    }
    Trace(name, false, v);
    return v;
  }
  // The range runs to CMCOR0 + 1 to cover both bytes of the last 16-bit register. (address -
  // CMSTR) / 2 picks the name; for example 0xFFFF83D4 gives index 2, CMCNT0.
  if (address >= F(kCmstr) && address <= F(kCmcor0) + 1) {
    if (size != 2) {
      Misuse("CMT register " + Hex(address) + " read as " + std::to_string(size) + " bytes");
      return 0;
    }
    const uint32_t v = CmtRead(address);
    static constexpr const char* kNames[] = {"CMSTR", "CMCSR0", "CMCNT0", "CMCOR0"};
    Trace(kNames[(address - F(kCmstr)) / 2], false, v);
    return v;
  }
  if (address == F(kFlmcr1) && size == 1) {
    // FWE is never stored; it comes from options_.fwe, the mode pin.
    const uint8_t v = static_cast<uint8_t>(flmcr1_ | (options_.fwe ? F(kFwe) : 0));
    Trace("FLMCR1", false, v);
    return v;
  }
  if (address == F(kFlmcr2) && size == 1) {
    Trace("FLMCR2", false, 0);
    return 0;
  }
  if (address == F(kEbr1) && size == 1) {
    Trace("EBR1", false, ebr1_);
    return ebr1_;
  }
  if (address == F(kEbr2) && size == 1) {
    Trace("EBR2", false, ebr2_);
    return ebr2_;
  }
  // RAMER accepts byte and word accesses and simply holds the value.
  if (address == F(kRamer) && size <= 2) {
    Trace("RAMER", false, ramer_);
    return ramer_;
  }
  Misuse("read of " + std::to_string(size) + " bytes at " + Hex(address) +
         ", where this chip model has nothing");
  return 0;
}

void Machine::Write(uint32_t address, uint32_t value, int size) {
  if (address < F(kFlashBase) + F(kFlashSize)) {
    FlashWrite(address, value, size);
    return;
  }
  if (address >= F(kSmr1) && address <= F(kSdcr1)) {
    if (size != 1) {
      Misuse("SCI1 register " + Hex(address) + " written as " + std::to_string(size) + " bytes");
      return;
    }
    const auto v = static_cast<uint8_t>(value);
    if (address == F(kSmr1)) {
      smr_ = v;
      Trace("SMR1", true, v);
    } else if (address == F(kBrr1)) {
      brr_ = v;
      Trace("BRR1", true, v);
    } else if (address == F(kScr1)) {
      scr_ = v;
      Trace("SCR1", true, v);
    } else if (address == F(kTdr1)) {
      tdr_ = v;
      Trace("TDR1", true, v);
    } else if (address == F(kSsr1)) {
      // Traced before SsrWrite, so the trace line comes before any stop line the write causes.
      Trace("SSR1", true, v);
      SsrWrite(v);
    } else if (address == F(kSdcr1)) {
      sdcr_ = v;
      Trace("SDCR1", true, v);
    } else {
      // The only address left in the range is RDR.
      Misuse("write to SCI1's RDR, which only reads");
    }
    return;
  }
  if (address >= F(kCmstr) && address <= F(kCmcor0) + 1) {
    if (size != 2) {
      Misuse("CMT register " + Hex(address) + " written as " + std::to_string(size) + " bytes");
      return;
    }
    static constexpr const char* kNames[] = {"CMSTR", "CMCSR0", "CMCNT0", "CMCOR0"};
    Trace(kNames[(address - F(kCmstr)) / 2], true, value & 0xFFFF);
    CmtWrite(address, value);
    return;
  }
  if (address == F(kFlmcr1) && size == 1) {
    Trace("FLMCR1", true, value & 0xFF);
    Flmcr1Write(static_cast<uint8_t>(value));
    return;
  }
  // FLMCR2 writes are traced and then ignored.
  if (address == F(kFlmcr2) && size == 1) {
    Trace("FLMCR2", true, value & 0xFF);
    return;
  }
  if (address == F(kEbr1) && size == 1) {
    Trace("EBR1", true, value & 0xFF);
    ebr1_ = static_cast<uint8_t>(value);
    return;
  }
  if (address == F(kEbr2) && size == 1) {
    Trace("EBR2", true, value & 0xFF);
    ebr2_ = static_cast<uint8_t>(value);
    return;
  }
  if (address == F(kRamer) && size <= 2) {
    Trace("RAMER", true, value & 0xFFFF);
    ramer_ = static_cast<uint16_t>(value);
    return;
  }
  Misuse("write of " + std::to_string(size) + " bytes at " + Hex(address) +
         ", where this chip model has nothing");
}

uint32_t Machine::FlashRead(uint32_t address, int size) {
  const uint8_t* p = flash_.data() + address;
  uint32_t v = 0;
  // Assembles the bytes big-endian, as the core expects.
  for (int i = 0; i < size; ++i) v = v << 8 | p[i];
  // Outside program-verify, a read is plain. Under PV it must be a longword at the address of the
  // last dummy write, and come at least 2 µs after it.
  if ((flmcr1_ & F(kPv)) == 0) return v;
  const uint64_t now = core_.Cycles();
  if (size != 4) {
    Misuse("verify read at " + Hex(address) + " of " + std::to_string(size) +
           " bytes: verify reads longwords");
  } else if (dummyAddress_ != address) {
    Misuse("verify read at " + Hex(address) + " without its dummy write");
  } else if (now - dummyAt_ < Ns(F(kDummyToReadNs))) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "verify read %.1f us after its dummy write, needs %.1f",
                  Us(now - dummyAt_), F(kDummyToReadNs) / 1000.0);
    Misuse(buf);
  }
  // Each verify read uses up its dummy write, so the next read needs a new one. 0xFFFFFFFF is
  // outside the flash range, so it never matches a dummy address.
  dummyAddress_ = 0xFFFFFFFF;
  return v;
}

void Machine::FlashWrite(uint32_t address, uint32_t value, int size) {
  const uint64_t now = core_.Cycles();
  if ((flmcr1_ & F(kSwe)) == 0) {
    Misuse("flash written at " + Hex(address) + " with SWE clear");
    return;
  }
  // Under PV the only write allowed is the all-ones longword dummy, and it is recorded with its
  // time for FlashRead.
  if ((flmcr1_ & F(kPv)) != 0) {
    if (size != 4 || value != 0xFFFFFFFFu) {
      Misuse("verify dummy write at " + Hex(address) + " is not a longword of 0xFFFFFFFF");
      return;
    }
    if (now - pvAt_ < Ns(F(kPvToDummyNs))) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "verify dummy write %.1f us after PV, needs %.1f",
                    Us(now - pvAt_), F(kPvToDummyNs) / 1000.0);
      Misuse(buf);
      return;
    }
    dummyAddress_ = address;
    dummyAt_ = now;
    return;
  }
  if ((flmcr1_ & (F(kPsu) | F(kP) | F(kEv) | F(kEsu) | F(kE))) != 0) {
    Misuse("flash written at " + Hex(address) + " while FLMCR1 is " + Hex(flmcr1_, 2));
    return;
  }
  if (size != 1) {
    Misuse("flash written with " + std::to_string(size) + " bytes at " + Hex(address) +
           ": the write latch takes bytes");
    return;
  }
  // The bytes go into the latch, not the flash; every byte of one fill must fall in the same
  // 128-byte unit. For example, 0x1234 / 128 gives unit 36.
  const int64_t unit = address / F(kWriteUnit);
  if (latchWritten_ && unit != latchUnit_) {
    Misuse("write latch: byte at " + Hex(address) + " outside the unit at " +
           Hex(static_cast<uint32_t>(latchUnit_ * F(kWriteUnit))) + " being filled");
    return;
  }
  // Filling a unit other than the one being pulsed closes the previous sequence and marks that
  // unit as programmed.
  if (unit != seqUnit_) CloseUnit();
  latchUnit_ = unit;
  latchWritten_ = true;
  latch_[address % F(kWriteUnit)] = static_cast<uint8_t>(value);
}

// The unit whose pulses are over counts as programmed until the next erase.
void Machine::CloseUnit() {
  // seqUnit_ = -1 means no sequence is open; the try count starts again for the next unit.
  if (seqUnit_ >= 0) programmed_[static_cast<size_t>(seqUnit_)] = true;
  seqUnit_ = -1;
  tries_ = 0;
}

// Called when P is cleared. `programs` is true when a 0 in the latch lies over a cell still at 1.
// Tries 1 to 6 allow the 30 µs pulse and later tries allow 200 µs; a pulse with nothing left to
// program is an additional 10 µs pulse. The margin raises each limit by 10%, so 30 µs becomes 33
// µs.
void Machine::EndPulse() {
  const uint64_t now = core_.Cycles();
  const uint64_t lengthNs = (now - pAt_) * 1'000'000'000ull / cpuHz_;
  const size_t unit = static_cast<size_t>(latchUnit_);
  uint8_t* cells = flash_.data() + unit * F(kWriteUnit);
  bool programs = false;  // some cell still at 1 is pulsed
  for (uint32_t i = 0; i < F(kWriteUnit); ++i) {
    if ((~latch_[i] & cells[i]) != 0) programs = true;
  }
  uint64_t limitNs;
  const char* kind;
  if (programs) {
    ++tries_;
    const bool shortPulse = tries_ <= F(kShortPulseTries);
    limitNs = shortPulse ? F(kShortPulseNs) : F(kLongPulseNs);
    kind = shortPulse ? "short programming pulse" : "programming pulse";
  } else {
    limitNs = F(kAdditionalPulseNs);
    kind = "additional-programming pulse";
  }
  limitNs = limitNs * (100 + F(kPulseMarginPercent)) / 100;
  if (lengthNs > limitNs) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s of %.1f us at %s over its limit of %.1f us", kind,
                  static_cast<double>(lengthNs) / 1000.0,
                  Hex(static_cast<uint32_t>(unit * F(kWriteUnit))).c_str(),
                  static_cast<double>(limitNs) / 1000.0);
    Misuse(buf);
    return;
  }
  if (tries_ > F(kMaxTries)) {
    Misuse("over " + std::to_string(F(kMaxTries)) + " programming tries at " +
           Hex(static_cast<uint32_t>(unit * F(kWriteUnit))));
    return;
  }
  if (programs) {
    // Pulse time adds up across tries, and all cells change at once when the sum reaches the
    // unit's need. For a need of 45000 ns and 30 µs pulses, the first pulse changes nothing and
    // the second (60000 ns) applies the latch. The AND can only clear bits, never set them.
    exposureNs_[unit] += static_cast<uint32_t>(lengthNs);
    if (exposureNs_[unit] >= NeededNs(static_cast<uint32_t>(unit), options_.seed)) {
      for (uint32_t i = 0; i < F(kWriteUnit); ++i) cells[i] &= latch_[i];
    }
  }
  // Each try fills the latch again.
  std::fill(latch_.begin(), latch_.end(), uint8_t{0xFF});
  latchWritten_ = false;
}

void Machine::Flmcr1Write(uint8_t value) {
  const uint64_t now = core_.Cycles();
  const uint8_t old = flmcr1_;
  // FWE is read-only and is dropped from the written value. Any check that fails returns before
  // the final assignment, so FLMCR1 keeps its old value.
  value &= static_cast<uint8_t>(~F(kFwe));
  auto set = [&](uint32_t bit) { return (value & bit) != 0 && (old & bit) == 0; };
  auto cleared = [&](uint32_t bit) { return (value & bit) == 0 && (old & bit) != 0; };
  auto tooSoon = [&](const char* what, const char* after, std::optional<uint64_t> since,
                     uint32_t needNs) {
    // A step with no earlier timestamp is not checked. At 20 MHz, PSU set 15 cycles after SWE
    // fails, since 1000 ns needs 20 cycles.
    if (!since || now - *since >= Ns(needNs)) return false;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s %.1f us after %s, needs %.1f", what, Us(now - *since), after,
                  needNs / 1000.0);
    Misuse(buf);
    return true;
  };
  if ((value & (F(kEsu) | F(kE) | F(kEv))) != 0) {
    Misuse(
        "erase (ESU, E or EV) set: this model leaves erasing to the boot mode, which has "
        "erased the flash");
    return;
  }
  if ((value & F(kSwe)) == 0 && (value & (F(kPsu) | F(kP) | F(kPv))) != 0) {
    Misuse("FLMCR1 " + Hex(value, 2) + ": PSU, P or PV without SWE");
    return;
  }
  // Transitions are checked in a fixed order (SWE set, SWE cleared, PSU set, P set, P cleared, PSU
  // cleared, PV set), each recording its time for the next step.
  if (set(F(kSwe))) {
    if (!options_.fwe) {
      Misuse("SWE set while FWE is low");
      return;
    }
    sweAt_ = now;
  }
  if (cleared(F(kSwe))) {
    if ((old & (F(kPsu) | F(kP) | F(kPv))) != 0) {
      Misuse("SWE cleared while PSU, P or PV is set");
      return;
    }
    CloseUnit();
  }
  if (set(F(kPsu))) {
    if ((old & F(kPv)) != 0 || (value & F(kPv)) != 0) {
      Misuse("PSU set during program-verify");
      return;
    }
    if (tooSoon("PSU set", "SWE", sweAt_, F(kSweToPsuNs))) return;
    psuAt_ = now;
  }
  if (set(F(kP))) {
    // PSU must already be set in the old value, so PSU and P cannot be set in the same write.
    if ((value & F(kPsu)) == 0 || (old & F(kPsu)) == 0) {
      Misuse("P set without PSU set before it");
      return;
    }
    if (tooSoon("P set", "PSU", psuAt_, F(kPsuToPNs))) return;
    if (!latchWritten_) {
      Misuse("P set with nothing in the write latch");
      return;
    }
    // The first pulse on a new unit opens its sequence, and a unit already marked programmed
    // cannot open another.
    if (latchUnit_ != seqUnit_) {
      if (programmed_[static_cast<size_t>(latchUnit_)]) {
        Misuse("unit at " + Hex(static_cast<uint32_t>(latchUnit_ * F(kWriteUnit))) +
               " programmed again without an erase");
        return;
      }
      CloseUnit();
      seqUnit_ = latchUnit_;
    }
    pAt_ = now;
  }
  if (cleared(F(kP))) {
    EndPulse();
    // If EndPulse stopped the run, neither the time of P cleared nor the register is updated.
    if (Stopped()) return;
    pOffAt_ = now;
  }
  if (cleared(F(kPsu))) {
    if ((value & F(kP)) != 0) {
      Misuse("PSU cleared while P is set");
      return;
    }
    if (tooSoon("PSU cleared", "P cleared", pOffAt_, F(kPToPsuOffNs))) return;
    psuOffAt_ = now;
  }
  if (set(F(kPv))) {
    if ((value & (F(kPsu) | F(kP))) != 0) {
      Misuse("PV set while PSU or P is set");
      return;
    }
    if (tooSoon("PV set", "PSU cleared", psuOffAt_, F(kPsuOffToPvNs))) return;
    pvAt_ = now;
    // Setting PV discards any earlier dummy write, so the verify needs a dummy write made under
    // this PV.
    dummyAddress_ = 0xFFFFFFFF;
  }
  flmcr1_ = value;
}

}  // namespace tolvane::sim::sh7144
