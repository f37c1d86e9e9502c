#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/background/clock.h"

namespace skyvane::background::testing {

// A clock that only moves when the test moves it. NextWakeUp lets a test wait, without sleeping,
// until the scheduler has dealt with the current time and gone back to waiting.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : now_(start) {}

  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void WaitUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    waiter_ = Waiter{deadline, stop};
    cv_.notify_all();
    cv_.wait(lock, stop, [&] { return now_ >= deadline; });
    waiter_.reset();
    cv_.notify_all();
  }

  void Set(TimePoint now) {
    std::lock_guard lock(mu_);
    now_ = now;
    cv_.notify_all();
  }

  // The deadline the scheduler waits for once it is idle again (TimePoint::max() when nothing is
  // due ever); nullopt if it does not settle within a generous bound, which means it is stuck.
  std::optional<TimePoint> NextWakeUp() {
    std::unique_lock lock(mu_);
    const bool idle = cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return waiter_ && waiter_->deadline > now_ && !waiter_->stop.stop_requested();
    });
    if (!idle) return std::nullopt;
    return waiter_->deadline;
  }

 private:
  struct Waiter {
    TimePoint deadline;
    std::stop_token stop;
  };

  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_;
  std::optional<Waiter> waiter_;
};

}  // namespace skyvane::background::testing
