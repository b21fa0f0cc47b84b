#pragma once

// The chips Tolvane writes: one row per CPU, read by the loaders, the command line, the
// window and the simulated chip alike.
//
// RAM window: where the boot mode takes the boot program and starts it (its first byte),
// from the on-chip RAM maps and boot-mode chapters of the SH7047 and SH7144 hardware
// manuals. The boot mode's line (19200 bit/s, 8 data bits, 2 stop bits on the way in)
// is the same for both and lives with the write sequence.

#include <array>
#include <cstdint>

namespace tolvane {

struct RamRange {
  uint32_t low;
  uint32_t high;  // inclusive
  uint32_t Size() const { return high - low + 1; }
  bool Holds(uint64_t address) const { return address >= low && address <= high; }
};

struct CpuFacts {
  int index;           // as the window's CPU selector counts: 0 SH7047, 1 SH7144
  const char* name;    // "SH7144"
  const char* option;  // "sh7144", as --cpu takes it
  const char* item;    // the window's CPU selector entry
  RamRange window;
  const CpuFacts& Other() const;
};

inline constexpr std::array<CpuFacts, 2> kCpus = {{
    {0, "SH7047", "sh7047", "SH7047 (Tarvik, etc.)", {0xFFFFD800u, 0xFFFFFFFFu}},
    {1, "SH7144", "sh7144", "SH7144 (Omberly,Pellund, etc.)", {0xFFFFE800u, 0xFFFFFFFFu}},
}};

inline const CpuFacts& CpuFacts::Other() const {
  return kCpus[index == 0 ? 1 : 0];
}

}  // namespace tolvane
