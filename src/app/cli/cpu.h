#pragma once

// The chip a write is for: its names and the RAM window its boot program goes into.

#include <optional>
#include <string_view>

#include "image/boot_image.h"

namespace tolvane::cli {

struct Cpu {
  int index;           // as the window's CPU selector counts: 0 SH7047, 1 SH7144
  const char* name;    // "SH7144"
  const char* option;  // "sh7144", as --cpu takes it
  BootWindowRange window;
  const Cpu& Other() const;
};

inline constexpr Cpu kSh7047{0, "SH7047", "sh7047", BootWindow[0]};
inline constexpr Cpu kSh7144{1, "SH7144", "sh7144", BootWindow[1]};

inline const Cpu& Cpu::Other() const {
  return index == 0 ? kSh7144 : kSh7047;
}

// The CPU --cpu names, in any letter case; nothing for another name.
std::optional<Cpu> CpuOfOption(std::string_view option);

}  // namespace tolvane::cli
