#pragma once

// The times in a write run's report from the command line.

#include <string>

namespace tolvane::cli {

// Monotonic seconds.
double SteadySeconds();
// "2024-05-01T09:41:07".
std::string LocalDateTime();

}  // namespace tolvane::cli
