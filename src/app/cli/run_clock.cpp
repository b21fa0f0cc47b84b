#include "app/cli/run_clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/local_time.h"
#include "sequence/scaled_clock.h"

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

std::optional<uint32_t> TestTimeScale() {
  const char* text = std::getenv("TOLVANE_TEST_TIME_SCALE");
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto factor = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  if (factor < 2 || factor > 100) return std::nullopt;
  return factor;
}

void SayTimeScale(std::ostream& err) {
  if (const auto scale = TestTimeScale()) {
    err << "tolvane-cli: time runs " << *scale
        << " times as fast (TOLVANE_TEST_TIME_SCALE): for tests against a simulated chip\n";
  }
}

std::unique_ptr<WriteClock> MakeWriteClock() {
  if (const auto scale = TestTimeScale()) return std::make_unique<ScaledWriteClock>(*scale);
  return std::make_unique<SystemWriteClock>();
}

}  // namespace tolvane::cli
