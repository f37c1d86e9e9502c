#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

#include "base/background/clock.h"
#include "lib/cron/cron.h"
#include "lib/error/error.h"
#include "lib/sync/wait_group.h"

namespace skyvane::background {

using JobId = std::uint64_t;
using JobFunction = std::function<void()>;

// What scheduling hands back: the job's identifier, by which it can be removed.
class ScheduledJob {
 public:
  explicit ScheduledJob(JobId id) : id_(id) {}
  JobId Id() const { return id_; }

 private:
  JobId id_;
};

// Runs jobs on cron expressions (local time) or fixed intervals. Every due run starts in a thread
// of its own and is not waited for, so runs of one job overlap when a run outlasts its period.
// A run that throws ends quietly; the job stays scheduled and nothing else is disturbed.
// Scheduling and removal are safe from any thread while the scheduler runs.
class Scheduler {
 public:
  explicit Scheduler(std::shared_ptr<Clock> clock = SystemClock());
  // Stops scheduling and waits for the runs in flight.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the scheduling thread. Jobs added before Start keep their first due time.
  Status Start();

  // Runs `job(args...)` at every minute that `expression` (five fields) matches. The arguments
  // are copied once and handed to every run.
  template <class F, class... Args>
  Result<ScheduledJob> AddCronJob(std::string_view expression, F&& job, Args&&... args) {
    return addCronJob(expression, bindJob(std::forward<F>(job), std::forward<Args>(args)...));
  }

  // Runs `job` every `interval`; the first run is one interval after the call.
  Result<ScheduledJob> AddIntervalJob(std::chrono::nanoseconds interval, JobFunction job);

  // Unschedules a job; runs already started go on. An id that is not scheduled is an error.
  Status RemoveJob(JobId id);

  // How many jobs are scheduled.
  std::size_t JobCount() const;

 private:
  struct Entry {
    std::optional<cron::Schedule> schedule;  // a cron job, else an interval job
    std::chrono::nanoseconds interval{};
    std::shared_ptr<const JobFunction> run;
    std::optional<Clock::TimePoint> due;  // none: a cron expression that never matches
  };

  template <class F, class... Args>
  static JobFunction bindJob(F&& job, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return JobFunction(std::forward<F>(job));
    } else {
      return JobFunction(std::bind_front(std::forward<F>(job), std::forward<Args>(args)...));
    }
  }

  Result<ScheduledJob> addCronJob(std::string_view expression, JobFunction job);
  ScheduledJob add(Entry entry);
  void loop();
  void advance(Entry& entry, Clock::TimePoint now);
  void launch(std::shared_ptr<const JobFunction> job);

  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::map<JobId, Entry> jobs_;
  JobId lastId_ = 0;
  std::stop_source wake_;  // cuts the loop's current wait short; renewed on every turn
  bool stopping_ = false;
  sync::WaitGroup runs_;
  std::thread loop_;
};

}  // namespace skyvane::background
