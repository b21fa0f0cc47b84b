/*
 * Reports the CPU time this process has used so far, kernel plus user, in seconds: GetProcessTimes
 * on Windows, getrusage elsewhere.
 */
#include "process_cpu.h"

// Apart from the tests: windows.h defines names (far, ...) they use.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#else
#include <sys/resource.h>
#endif

namespace tolvane::test {

double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    // A FILETIME counts 100-nanosecond units split into two 32-bit halves; joining them and
    // dividing by 1e7 gives seconds, so 15,000,000 units is 1.5 s.
    return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

}  // namespace tolvane::test
