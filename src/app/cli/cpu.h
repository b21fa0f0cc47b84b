#pragma once

// The chip a write is for: a row of the one CPU table.

#include <optional>
#include <string_view>

#include "chip/cpu_table.h"

namespace tolvane::cli {

using Cpu = CpuFacts;

inline constexpr const Cpu& kSh7047 = kCpus[0];
inline constexpr const Cpu& kSh7144 = kCpus[1];

// The CPU --cpu names, in any letter case; nothing for another name.
std::optional<Cpu> CpuOfOption(std::string_view option);

}  // namespace tolvane::cli
