// The time stamps follow the zone Windows is set to.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/local_time.h"

namespace {

using tolvane::platform::LocalTime;
using tolvane::platform::LocalTimeNow;

// Now in the local zone, reached from UTC by the zone's own rules.
SYSTEMTIME ZoneTimeNow() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local{};
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  return local;
}

bool Matches(const LocalTime& a, const SYSTEMTIME& b) {
  return a.year == b.wYear && a.month == b.wMonth && a.day == b.wDay && a.hour == b.wHour &&
         a.minute == b.wMinute && a.second == b.wSecond;
}

TEST(LocalTimeNow, FollowsTheWindowsZone) {
  const SYSTEMTIME before = ZoneTimeNow();
  const LocalTime now = LocalTimeNow();
  const SYSTEMTIME after = ZoneTimeNow();
  // The second may have turned between the reads.
  EXPECT_TRUE(Matches(now, before) || Matches(now, after))
      << now.year << '-' << now.month << '-' << now.day << ' ' << now.hour << ':' << now.minute
      << ':' << now.second;
}

}  // namespace
