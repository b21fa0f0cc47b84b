/*
 * Supplies the report's two clocks: steady seconds for durations, and local wall time as a
 * zero-padded year-month-day T hour:minute:second stamp.
 */
#include "app/cli/run_clock.h"

#include <chrono>
#include <cstdio>

#include "platform/local_time.h"

namespace tolvane::cli {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string LocalDateTime() {
  const platform::LocalTime now = platform::LocalTimeNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

}  // namespace tolvane::cli
