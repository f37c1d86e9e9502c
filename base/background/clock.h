#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace skyvane::background {

// Where the scheduler gets its time from. The scheduler never sleeps by itself: it asks its clock
// to wait, so that tests can drive time by hand.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Returns once Now() has reached `deadline` or `stop` has been requested, whichever comes
  // first. TimePoint::max() waits for the stop alone.
  virtual void WaitUntil(TimePoint deadline, std::stop_token stop) = 0;
};

// The wall clock: cron times are wall-clock times, and a wait follows changes of the system time.
std::shared_ptr<Clock> SystemClock();

}  // namespace skyvane::background
