/*
 * Holds the simulated chip's constants in one table: each row has a value, a label, a source and a
 * provisional flag. The Fact enumerators name the rows and also serve as their indexes, so
 * F(kSmr1) returns the SCI1 SMR address from row kSmr1 without a search. What a value means
 * depends on its row: an address, a bit mask, a size, a clock rate, a percentage or a time in
 * nanoseconds. A compile-time check ties the enum order to the table order, so a row that is
 * added, dropped or moved in only one of the two lists stops the build.
 */
#pragma once

// What the simulated SH7144 knows about the chip, one fact a row with where it comes
// from, so that a fact is corrected from the manual in one place. Rows marked
// provisional were not found in a public source and are this model's assumption.
// (The image loaders keep their own CPU table; this one is the simulated chip's.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane::sim::sh7144 {

// One row of the table. `id` repeats the row's Fact so that the order check below can compare it
// with the row's position. F reads only `value`, whose unit depends on the row, and `provisional`
// marks a value that is an assumption rather than taken from `source`.
struct ChipFact {
  size_t id;
  std::string_view name;
  uint32_t value;
  std::string_view source;
  bool provisional;
};

// Unscoped and based on size_t, so each enumerator converts straight to an array index. The order
// here is the order of kFacts, and kFactCount, which comes last, is the number of rows.
enum Fact : size_t {
  // Memory map.
  kFlashBase,
  kFlashSize,
  kRamBase,
  kRamSize,
  kBootWindow,
  kPeripheralBase,
  kPeripheralEnd,
  // Boot mode.
  kBootRomSmr,
  kBootRomScr,
  kBootClockMinHz,
  kBootClockMaxHz,
  // The factor F multiplies peripheral-clock counts by to get CPU cycles; at 1 the two clocks run
  // at the same rate.
  kCpuClockPerPeripheral,
  kResetSr,
  // SCI1.
  kSmr1,
  kBrr1,
  kScr1,
  kTdr1,
  kSsr1,
  kRdr1,
  kSdcr1,
  kSsrTdre,
  kSsrRdrf,
  kSsrOrer,
  kSsrFer,
  kSsrPer,
  kSsrTend,
  kScrTe,
  kScrRe,
  kSmrAsync,
  kSmrChr,
  kSmrPe,
  kSmrStop,
  kSmrCks,
  // A percentage, not an address: the host's bit rate may differ from the SCI's by up to this much
  // before a byte counts as misframed.
  kRateTolerancePercent,
  // CMT0.
  kCmstr,
  kCmcsr0,
  kCmcnt0,
  kCmcor0,
  kCmcsrCmf,
  // A two-bit field mask rather than a single flag; the field selects one of the dividers listed
  // in the name.
  kCmcsrCks,
  // Flash controller.
  kFlmcr1,
  kFlmcr2,
  kEbr1,
  kEbr2,
  kRamer,
  kFwe,
  kSwe,
  kEsu,
  kPsu,
  kEv,
  kPv,
  kE,
  kP,
  // This size also sets the per-unit bookkeeping: a 0x40000-byte flash holds 0x40000 / 128 = 2048
  // units.
  kWriteUnit,
  // From here on every value is in nanoseconds, except the try counts and the percentage margin.
  kSweToPsuNs,
  kPsuToPNs,
  kShortPulseNs,
  kShortPulseTries,
  kLongPulseNs,
  kAdditionalPulseNs,
  kPulseMarginPercent,
  kPToPsuOffNs,
  kPsuOffToPvNs,
  kPvToDummyNs,
  kDummyToReadNs,
  kMaxTries,
  kSweOffNs,
  kFactCount
};

// Source texts shared by many rows.
inline constexpr std::string_view kManual = "SH7144 hardware manual";
inline constexpr std::string_view kFlashGen =
    "programming procedure of this flash generation (F-ZTAT 0.35 um, 128-byte units)";
inline constexpr std::string_view kNotFound = "not found; this model's assumption";

// Rows are positional: row n must carry the Fact whose value is n. If fewer rows are written than
// kFactCount, std::array fills the rest with value-initialised rows whose id is 0, and the check
// below rejects them.
inline constexpr std::array<ChipFact, kFactCount> kFacts{{
    {kFlashBase, "flash base", 0x00000000, "SH7144 hardware manual, address map", false},
    {kFlashSize, "flash size", 0x40000, "SH7144 hardware manual, address map (256 KiB)", false},
    {kRamBase, "on-chip RAM base", 0xFFFFE000, "SH7144 hardware manual, address map (8 KiB)",
     false},
    {kRamSize, "on-chip RAM size", 0x2000, "SH7144 hardware manual, address map", false},
    {kBootWindow, "boot program window start", 0xFFFFE800,
     "SH7144 hardware manual, boot mode: program stored from here, up to 0xFFFFFFFF", false},
    {kPeripheralBase, "on-chip peripherals start", 0xFFFF8000,
     "SH7144 hardware manual, address map", false},
    {kPeripheralEnd, "on-chip peripherals end", 0xFFFFBFFF, "SH7144 hardware manual, address map",
     false},
    {kBootRomSmr, "SMR1 as the boot mode leaves it", 0x00, kNotFound, true},
    {kBootRomScr, "SCR1 as the boot mode leaves it (TE, RE)", 0x30, kNotFound, true},
    {kBootClockMinHz, "lowest peripheral clock for 19200 bit/s in boot mode", 8000000,
     "SH7144 hardware manual, boot mode: system clocks for automatic bit-rate adjustment", false},
    {kBootClockMaxHz, "highest peripheral clock for 19200 bit/s in boot mode", 40000000,
     "SH7144 hardware manual, boot mode: system clocks for automatic bit-rate adjustment", false},
    {kCpuClockPerPeripheral, "CPU clock per peripheral clock", 1, kNotFound, true},
    {kResetSr, "SR when the boot program starts", 0xF0,
     "SH-2 programming manual, SR after a reset (I = 15); that the boot mode leaves it so is an "
     "assumption",
     true},
    {kSmr1, "SCI1 SMR", 0xFFFF81B0, kManual, false},
    {kBrr1, "SCI1 BRR", 0xFFFF81B1, kManual, false},
    {kScr1, "SCI1 SCR", 0xFFFF81B2, kManual, false},
    {kTdr1, "SCI1 TDR", 0xFFFF81B3, kManual, false},
    {kSsr1, "SCI1 SSR", 0xFFFF81B4, kManual, false},
    {kRdr1, "SCI1 RDR", 0xFFFF81B5, kManual, false},
    {kSdcr1, "SCI1 SDCR", 0xFFFF81B6, kManual, false},
    {kSsrTdre, "SSR.TDRE", 0x80, kManual, false},
    {kSsrRdrf, "SSR.RDRF", 0x40, kManual, false},
    {kSsrOrer, "SSR.ORER", 0x20, kManual, false},
    {kSsrFer, "SSR.FER", 0x10, kManual, false},
    {kSsrPer, "SSR.PER", 0x08, kManual, false},
    {kSsrTend, "SSR.TEND", 0x04, kManual, false},
    {kScrTe, "SCR.TE", 0x20, "SH7144 hardware manual, SCI", false},
    {kScrRe, "SCR.RE", 0x10, "SH7144 hardware manual, SCI", false},
    {kSmrAsync, "SMR.C/A (1: clocked synchronous)", 0x80, "SH7144 hardware manual, SCI", false},
    {kSmrChr, "SMR.CHR (1: 7 data bits)", 0x40, "SH7144 hardware manual, SCI", false},
    {kSmrPe, "SMR.PE", 0x20, "SH7144 hardware manual, SCI", false},
    {kSmrStop, "SMR.STOP (1: 2 stop bits)", 0x08, "SH7144 hardware manual, SCI", false},
    {kSmrCks, "SMR.CKS (clock P/4^n; bit rate P / (64 * 2^(2n-1) * (BRR+1)))", 0x03,
     "SH7144 hardware manual, SCI, bit rate formula", false},
    {kRateTolerancePercent, "rate error the receiver takes", 2,
     "usual asynchronous margin; the chip's own is not modelled", true},
    {kCmstr, "CMT CMSTR (STR0 = bit 0)", 0xFFFF83D0, kManual, false},
    {kCmcsr0, "CMT CMCSR0", 0xFFFF83D2, kManual, false},
    {kCmcnt0, "CMT CMCNT0", 0xFFFF83D4, kManual, false},
    {kCmcor0, "CMT CMCOR0", 0xFFFF83D6, kManual, false},
    {kCmcsrCmf, "CMCSR.CMF", 0x80, "SH7144 hardware manual, CMT", true},
    {kCmcsrCks, "CMCSR.CKS (P/8, /32, /128, /512)", 0x03, "SH7144 hardware manual, CMT", true},
    {kFlmcr1, "FLMCR1", 0xFFFF8580, kManual, false},
    {kFlmcr2, "FLMCR2 (reads 0: no error; whether it also drives the upper flash is open)",
     0xFFFF8581, kManual, true},
    {kEbr1, "EBR1", 0xFFFF8582, kManual, false},
    {kEbr2, "EBR2", 0xFFFF8583, kManual, false},
    {kRamer, "RAMER", 0xFFFF8628, kManual, false},
    {kFwe, "FLMCR1.FWE (the mode pin; high in boot mode)", 0x80, kManual, false},
    {kSwe, "FLMCR1.SWE", 0x40, kManual, false},
    {kEsu, "FLMCR1.ESU", 0x20, kManual, false},
    {kPsu, "FLMCR1.PSU", 0x10, kManual, false},
    {kEv, "FLMCR1.EV", 0x08, kManual, false},
    {kPv, "FLMCR1.PV", 0x04, kManual, false},
    {kE, "FLMCR1.E", 0x02, kManual, false},
    {kP, "FLMCR1.P", 0x01, kManual, false},
    {kWriteUnit, "write unit, bytes (byte writes to the latch)", 128, kFlashGen, false},
    {kSweToPsuNs, "SWE set to PSU set, at least", 1000, kFlashGen, false},
    {kPsuToPNs, "PSU set to P set, at least", 50000, kFlashGen, false},
    {kShortPulseNs, "programming pulse, first tries", 30000, kFlashGen, true},
    {kShortPulseTries, "tries with the short pulse and additional programming", 6, kFlashGen, true},
    {kLongPulseNs, "programming pulse after them", 200000, kFlashGen, true},
    {kAdditionalPulseNs, "additional-programming pulse", 10000, kFlashGen, true},
    {kPulseMarginPercent, "a pulse may run this much over its length", 10, kNotFound, true},
    {kPToPsuOffNs, "P cleared to PSU cleared, at least", 5000, kFlashGen, false},
    {kPsuOffToPvNs, "PSU cleared to PV set, at least", 5000, kFlashGen, false},
    {kPvToDummyNs, "PV set to the verify dummy write, at least", 4000, kFlashGen, false},
    {kDummyToReadNs, "dummy write to the verify read, at least", 2000, kFlashGen, false},
    {kMaxTries, "programming tries, at most", 1000, kFlashGen, true},
    {kSweOffNs, "SWE cleared to reading the flash, at least", 100000, kFlashGen, false},
}};

// Indexes the table directly and never checks `id`; it returns the right row only because the
// static_assert below holds. Being constexpr, it works in constant expressions, so F(kRamSize)
// yields 0x2000 at compile time.
constexpr uint32_t F(Fact fact) {
  return kFacts[fact].value;
}

// Walks every row and returns false at the first row whose id differs from its index.
constexpr bool TableInOrder() {
  for (size_t i = 0; i < kFacts.size(); ++i) {
    if (kFacts[i].id != i) return false;
  }
  return true;
}
// A swapped or missing row stops the build here, instead of making F return another fact's value.
static_assert(TableInOrder(), "each row sits at its own index");

}  // namespace tolvane::sim::sh7144
