// The local time of the time stamps follows the user's time zone.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "platform/local_time.h"

namespace {

using tolvane::platform::LocalTime;
using tolvane::platform::LocalTimeNow;

// Sets TZ for one test and puts the old value back.
class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void Use(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

bool Matches(const LocalTime& local, time_t utc, int offsetSeconds) {
  const time_t shifted = utc + offsetSeconds;
  tm expected{};
  gmtime_r(&shifted, &expected);
  return local.year == expected.tm_year + 1900 && local.month == expected.tm_mon + 1 &&
         local.day == expected.tm_mday && local.hour == expected.tm_hour &&
         local.minute == expected.tm_min && local.second == expected.tm_sec;
}

TEST_F(ZoneTest, FollowsTheTimeZone) {
  // A fixed zone without summer time, five and a half hours east of UTC.
  Use("XST-5:30");
  const time_t before = time(nullptr);
  const LocalTime now = LocalTimeNow();
  const time_t after = time(nullptr);
  constexpr int kOffset = 5 * 3600 + 30 * 60;
  // The second may have turned between the reads.
  EXPECT_TRUE(Matches(now, before, kOffset) || Matches(now, after, kOffset))
      << now.year << '-' << now.month << '-' << now.day << ' ' << now.hour << ':' << now.minute
      << ':' << now.second;
}

}  // namespace
