#pragma once

// Waiting that a stop token can cut short: the building block for retry pauses, periodic loops
// and any other wait that must end when its owner goes away.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace skyvane::sync {

// Waits until `deadline` (by `Clock`) or until `stop` is requested, whichever comes first.
// Answers true when the deadline was reached, false when the wait was stopped.
template <class Clock, class Duration>
bool SleepUntil(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never becomes true: only the deadline or the token ends the wait. The loop
  // guards against early returns of the timed wait.
  while (!stop.stop_requested() && Clock::now() < deadline) {
    cv.wait_until(lock, stop, deadline, [] { return false; });
  }
  return !stop.stop_requested();
}

// Waits for `duration` or until `stop` is requested. Answers true when the full time passed.
template <class Rep, class Period>
bool SleepFor(std::chrono::duration<Rep, Period> duration, std::stop_token stop) {
  return SleepUntil(std::chrono::steady_clock::now() + duration, stop);
}

}  // namespace skyvane::sync
