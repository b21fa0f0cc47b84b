#pragma once

// The clocks of a write run from the command line.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "sequence/write_sequence.h"

namespace tolvane::cli {

// Monotonic seconds.
double SteadySeconds();
// "2024-05-01T09:41:07".
std::string LocalDateTime();

// The factor asked for by the environment variable TOLVANE_TEST_TIME_SCALE, 2 to
// 100; nothing when it is unset or anything else.
std::optional<uint32_t> TestTimeScale();
// Says on `err` that time is scaled, when it is: a variable left set by mistake is
// seen at once.
void SayTimeScale(std::ostream& err);
// A port's clock: the system's, or scaled as TestTimeScale asks.
std::unique_ptr<WriteClock> MakeWriteClock();

}  // namespace tolvane::cli
