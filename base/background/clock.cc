#include "base/background/clock.h"

#include <algorithm>

#include "lib/sync/stop.h"

namespace skyvane::background {

namespace {

class WallClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }

  void WaitUntil(TimePoint deadline, std::stop_token stop) override {
    // Waits in slices of at most an hour so that a far deadline never overflows the timed wait
    // and a change of the system time is noticed even where the wait would not follow it.
    for (TimePoint now = Now(); now < deadline && !stop.stop_requested(); now = Now()) {
      const TimePoint slice = now + std::chrono::hours(1);
      sync::SleepUntil(std::min(deadline, slice), stop);
    }
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() { return std::make_shared<WallClock>(); }

}  // namespace skyvane::background
