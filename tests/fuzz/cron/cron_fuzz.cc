// Feeds arbitrary text to the cron parser and asks every schedule that parses for its next runs:
// a parse must answer a schedule or an error, and the search for the next minute must end,
// also for a schedule that never matches.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "lib/cron/cron.h"

// Local time with daylight saving, so the search crosses gaps and repeated hours.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace skyvane;
  Result<cron::Schedule> schedule =
      cron::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!schedule) {
    (void)schedule.error().Text();
    return 0;
  }
  // A fixed start keeps a run reproducible: 2026-03-29 00:30 UTC, just before the spring-forward.
  std::chrono::system_clock::time_point at{std::chrono::seconds(1774744200)};
  for (int i = 0; i < 3; ++i) {
    auto next = schedule->Next(at);
    if (!next) break;
    if (*next <= at) __builtin_trap();  // the next run must lie after the start
    at = *next;
  }
  return 0;
}
