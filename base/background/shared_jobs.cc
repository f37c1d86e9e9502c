/*
 * Shares background server jobs among processes through the database. Each process registers an
 * instance row with a lease. A claim thread repeatedly claims due servers for each job, up to that
 * job's capacity, and hands them to the job's queue, while a beat thread renews the lease. Every
 * finished server comes back through done, which gives the claim back, frees capacity and wakes
 * the claim loop early. Start beats once before starting either thread; the destructor joins both
 * threads and then ends the instance. TakeScheduledRun lets a single process take a scheduled run
 * for its minute.
 */
#include "base/background/shared_jobs.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/database/package_claims.h"
#include "base/database/shared_jobs.h"
#include "base/logging/logging.h"
#include "lib/sync/stop.h"
#include "lib/uuid/uuid.h"

namespace skyvane::background {
namespace {

using std::chrono::milliseconds;

// After a server's work ends, the next claim waits this long, so servers ending together are
// claimed together.
constexpr milliseconds gatherWait{50};

// Passing size - 1 leaves the array's last byte zero, so a truncated host name still ends in a
// terminator. A failed gethostname leaves the host empty.
database::InstanceRow thisProcess() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  return {.id = uuid::NewRandom(), .host = host.data(), .pid = static_cast<int>(::getpid())};
}

}  // namespace

// Example: a 60 s lease with job periods of 120 s and 10 s gives min(60 s, 15 s, 1.25 s) = 1.25 s.
// A single 400 ms period gives 50 ms, which is raised to the 100 ms floor.
milliseconds PollInterval(const std::vector<SharedServerJob>& jobs, milliseconds lease) {
  milliseconds shortest = lease;
  for (const SharedServerJob& job : jobs) shortest = std::min(shortest, job.period / 8);
  return std::clamp(shortest, milliseconds(100), milliseconds(std::chrono::seconds(30)));
}

// Held through a shared_ptr so that queue callbacks can keep it alive via shared_from_this.
// outstanding starts with one zero per job.
struct SharedJobs::State : std::enable_shared_from_this<SharedJobs::State> {
  State(database::DbMap& db, SharedJobsOptions options, std::vector<SharedServerJob> jobs)
      : db(db),
        options(options),
        jobs(std::move(jobs)),
        outstanding(this->jobs.size()),
        instance(thisProcess()),
        poll(PollInterval(this->jobs, options.lease)) {}

  void claimLoop(std::stop_token stop);
  void sweep();
  void claimDue(std::size_t job);
  void beatLoop(std::stop_token stop);
  void done(std::size_t job, const std::string& machineId, bool ran);

  database::DbMap& db;
  const SharedJobsOptions options;
  const std::vector<SharedServerJob> jobs;
  std::mutex mu;
  std::condition_variable_any wake;
  std::vector<std::size_t> outstanding;  // per job, claimed and not yet done; under mu
  bool freed = false;                    // a claim ended since the last look; under mu
  const database::InstanceRow instance;
  const milliseconds poll;
};

void SharedJobs::State::done(std::size_t job, const std::string& machineId, bool ran) {
  const SharedServerJob& j = jobs[job];
  // The database claim is given back first, outside the lock, and only then is the job's count
  // lowered and the claim loop woken.
  if (auto finished = database::FinishServerJob(db, j.name, machineId, instance.id, j.period, ran);
      !finished) {
    // The claim lapses with this process's lease at the latest.
    logging::Warn("Failed to give back a server claim",
                  {{"machineId", machineId}, {"job", j.name}, {"error", finished.error()}});
  }
  std::lock_guard lock(mu);
  --outstanding[job];
  freed = true;
  wake.notify_all();
}

void SharedJobs::State::claimDue(std::size_t job) {
  std::size_t room = 0;
  {
    std::lock_guard lock(mu);
    // Taking the min first keeps the unsigned subtraction from wrapping. Example: capacity 16 with
    // 10 outstanding leaves room 6; with 18 outstanding it leaves 0.
    room = jobs[job].capacity - std::min(jobs[job].capacity, outstanding[job]);
  }
  if (room == 0) return;
  const SharedServerJob& j = jobs[job];
  auto servers = database::ClaimDueServers(db, j.name, instance.id, room);
  if (!servers) {
    logging::Warn("Failed to claim servers", {{"job", j.name}, {"error", servers.error()}});
    return;
  }
  if (servers->empty()) return;
  {
    std::lock_guard lock(mu);
    // The count goes up before the servers are queued, so a done call from a fast worker cannot
    // lower it below zero.
    outstanding[job] += servers->size();
  }
  // The callback holds the state: work may end after this object went.
  j.queue(std::move(*servers),
          [self = shared_from_this(), job](const std::string& machineId, bool ran) {
            self->done(job, machineId, ran);
          });
}

void SharedJobs::State::sweep() {
  for (const SharedServerJob& j : jobs) {
    if (auto added = database::AddMissingTurns(db, j.name); !added) {
      logging::Warn("Failed to add the turns of new servers",
                    {{"job", j.name}, {"error", added.error()}});
    }
  }
  if (auto freedClaims = database::ReleaseStalePackageClaims(db, options.stalePackageClaim);
      !freedClaims) {
    logging::Warn("Failed to release stale package claims", {{"error", freedClaims.error()}});
  } else if (*freedClaims > 0) {
    logging::Warn("Released package claims past their time limit",
                  {{"count", static_cast<int>(*freedClaims)}});
  }
}

void SharedJobs::State::claimLoop(std::stop_token stop) {
  auto nextSweep = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    // Servers new to the fleet and stale package claims are looked for on the poll alone, not
    // after every finished server.
    if (std::chrono::steady_clock::now() >= nextSweep) {
      sweep();
      // The next sweep is timed from the end of this one.
      nextSweep = std::chrono::steady_clock::now() + poll;
    }
    for (std::size_t job = 0; job < jobs.size() && !stop.stop_requested(); ++job) claimDue(job);
    std::unique_lock lock(mu);
    // Sleeps up to one poll, waking early when a done call has set freed or when stop is
    // requested.
    wake.wait_for(lock, stop, poll, [this] { return freed; });
    const bool early = freed;
    freed = false;
    lock.unlock();
    // After an early wake, the short pause lets other servers that finish at about the same time
    // be claimed in the same pass.
    if (early) sync::SleepFor(gatherWait, stop);
  }
}

void SharedJobs::State::beatLoop(std::stop_token stop) {
  // Beats every third of the lease. With a 60 s lease that is every 20 s, so one failed renewal
  // still leaves the lease in force.
  while (sync::SleepFor(options.lease / 3, stop)) {
    if (auto beat = database::BeatInstance(db, instance, options.lease); !beat) {
      logging::Warn("Failed to renew the process's claims", {{"error", beat.error()}});
    }
  }
}

SharedJobs::SharedJobs(database::DbMap& db, SharedJobsOptions options,
                       std::vector<SharedServerJob> jobs)
    : state_(std::make_shared<State>(db, options, std::move(jobs))) {}

SharedJobs::~SharedJobs() {
  Stop();
  Leave();
}

Status SharedJobs::Start() {
  // A failed first beat is returned before any thread starts. The threads capture State by
  // reference, which holds because Stop joins them before state_ goes.
  if (auto beat = database::BeatInstance(state_->db, state_->instance, state_->options.lease);
      !beat) {
    return std::unexpected(beat.error());
  }
  logging::Info("Sharing background jobs", {{"instance", state_->instance.id}});
  State& s = *state_;
  claims_ = std::jthread([&s](std::stop_token stop) { s.claimLoop(stop); });
  beats_ = std::jthread([&s](std::stop_token stop) { s.beatLoop(stop); });
  return {};
}

void SharedJobs::Stop() {
  // The claim thread is joined before the beat thread, so the lease keeps being renewed until
  // claiming has stopped.
  for (std::jthread* t : {&claims_, &beats_}) {
    t->request_stop();
    if (t->joinable()) t->join();
  }
}

void SharedJobs::Leave() {
  // The left_ flag makes EndInstance run at most once, whether Leave is called directly or from
  // the destructor.
  if (left_) return;
  left_ = true;
  if (auto ended = database::EndInstance(state_->db, state_->instance.id); !ended) {
    logging::Warn("Failed to give back the process's claims", {{"error", ended.error()}});
  }
}

const std::string& SharedJobs::InstanceId() const { return state_->instance.id; }

bool TakeScheduledRun(database::DbMap& db, std::string_view job) {
  const auto now = std::chrono::system_clock::now();
  // Rounding to the nearest minute gives the same key to runs firing slightly early or late:
  // 11:59:58 and 12:00:02 both become 12:00.
  const auto due = std::chrono::round<std::chrono::minutes>(now);
  auto taken = database::ClaimScheduledRun(
      db, job, std::chrono::time_point_cast<std::chrono::microseconds>(due));
  if (!taken) {
    logging::Warn("Failed to claim a scheduled run", {{"job", job}, {"error", taken.error()}});
    // A failed claim counts as not taken, so this process skips the run.
    return false;
  }
  return *taken;
}

}  // namespace skyvane::background
