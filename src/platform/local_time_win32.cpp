/*
 * Fills LocalTime from GetLocalTime, whose fields already hold the full year and 1-based month.
 */
#include <windows.h>

#include "platform/local_time.h"

namespace tolvane::platform {

LocalTime LocalTimeNow() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace tolvane::platform
