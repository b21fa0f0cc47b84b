/*
 * Converts the current system time to local calendar fields.
 */
#include <time.h>

#include "platform/local_time.h"

namespace tolvane::platform {

LocalTime LocalTimeNow() {
  const time_t now = ::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace tolvane::platform
