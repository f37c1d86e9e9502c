#include "base/background/scheduler.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace skyvane::background {

Scheduler::Scheduler(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.request_stop();
  }
  if (loop_.joinable()) loop_.join();
  runs_.Wait();
}

Status Scheduler::Start() {
  std::lock_guard lock(mu_);
  if (loop_.joinable()) return Fail("scheduler is already running");
  try {
    loop_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    return Fail(fmt::format("cannot start the scheduler: {}", e.what()));
  }
  return {};
}

Result<ScheduledJob> Scheduler::addCronJob(std::string_view expression, JobFunction job) {
  auto schedule = cron::Parse(expression);
  if (!schedule) return std::unexpected(schedule.error());
  if (!job) return Fail("job function is empty");
  Entry entry;
  entry.schedule = std::move(*schedule);
  entry.run = std::make_shared<JobFunction>(std::move(job));
  entry.due = entry.schedule->Next(clock_->Now());
  return add(std::move(entry));
}

Result<ScheduledJob> Scheduler::AddIntervalJob(std::chrono::nanoseconds interval, JobFunction job) {
  if (interval <= std::chrono::nanoseconds::zero()) {
    return Fail(fmt::format("job interval must be positive, got {}ns", interval.count()));
  }
  if (!job) return Fail("job function is empty");
  Entry entry;
  entry.interval = interval;
  entry.run = std::make_shared<JobFunction>(std::move(job));
  entry.due = clock_->Now() + std::chrono::duration_cast<Clock::TimePoint::duration>(interval);
  return add(std::move(entry));
}

ScheduledJob Scheduler::add(Entry entry) {
  std::lock_guard lock(mu_);
  const JobId id = ++lastId_;
  jobs_.emplace(id, std::move(entry));
  wake_.request_stop();  // the new job may be due before the current wait ends
  return ScheduledJob(id);
}

Status Scheduler::RemoveJob(JobId id) {
  std::lock_guard lock(mu_);
  if (jobs_.erase(id) == 0) return Fail(fmt::format("job {} is not scheduled", id));
  wake_.request_stop();
  return {};
}

std::size_t Scheduler::JobCount() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void Scheduler::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const Clock::TimePoint now = clock_->Now();
    std::vector<std::shared_ptr<const JobFunction>> due;
    Clock::TimePoint deadline = Clock::TimePoint::max();
    for (auto& [id, entry] : jobs_) {
      if (entry.due && *entry.due <= now) {
        due.push_back(entry.run);
        advance(entry, now);
      }
      if (entry.due) deadline = std::min(deadline, *entry.due);
    }
    wake_ = std::stop_source();
    const std::stop_token wake = wake_.get_token();
    lock.unlock();
    for (auto& job : due) launch(std::move(job));
    clock_->WaitUntil(deadline, wake);
    lock.lock();
  }
}

// Moves a job's due time past `now`. Runs missed while the process could not keep up (a
// suspended machine, a clock set forward) are not made up: the job runs once and goes on.
void Scheduler::advance(Entry& entry, Clock::TimePoint now) {
  if (entry.schedule) {
    entry.due = entry.schedule->Next(now);
    return;
  }
  const auto step = std::chrono::duration_cast<Clock::TimePoint::duration>(entry.interval);
  const auto behind = now - *entry.due;
  *entry.due += (behind / step + 1) * step;
}

void Scheduler::launch(std::shared_ptr<const JobFunction> job) {
  runs_.Add();
  try {
    std::thread([this, job = std::move(job)] {
      sync::DoneGuard done(runs_);
      try {
        (*job)();
      } catch (...) {
        // A job reports its own failures; one that throws only ends this run.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: this run is skipped, the job stays scheduled for the next one.
    runs_.Done();
  }
}

}  // namespace skyvane::background
