#include "base/background/server_work.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/logging/logging.h"
#include "lib/sync/task_pool.h"

namespace skyvane::background {
namespace {

// Machine ids with work queued (or running), so each server has one piece at a time.
class ServerClaims {
 public:
  // False when the server is claimed already.
  bool Claim(const std::string& machineId) {
    std::lock_guard lock(mu_);
    return claimed_.insert(machineId).second;
  }
  void Release(const std::string& machineId) {
    std::lock_guard lock(mu_);
    claimed_.erase(machineId);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    claimed_.clear();
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> claimed_;
};

// Gives the claim back when it goes, also when the work throws, so the server is not skipped
// for good.
class HeldClaim {
 public:
  HeldClaim(ServerClaims& claims, std::string machineId)
      : claims_(claims), machineId_(std::move(machineId)) {}
  ~HeldClaim() { release(); }
  HeldClaim(const HeldClaim&) = delete;
  HeldClaim& operator=(const HeldClaim&) = delete;

  void release() {
    if (held_) claims_.Release(machineId_);
    held_ = false;
  }

 private:
  ServerClaims& claims_;
  std::string machineId_;
  bool held_ = true;
};

// Observes the run's length when the last piece of its work lets go of it.
class RunTimer {
 public:
  explicit RunTimer(metrics::Histogram* histogram)
      : histogram_(histogram), start_(std::chrono::steady_clock::now()) {}
  ~RunTimer() {
    if (!histogram_) return;
    histogram_->Observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }
  RunTimer(const RunTimer&) = delete;
  RunTimer& operator=(const RunTimer&) = delete;

 private:
  metrics::Histogram* histogram_;
  std::chrono::steady_clock::time_point start_;
};

// Tells the caller's Done once, however the piece of work goes: run, or dropped with its queue.
class DoneOnce {
 public:
  DoneOnce(ServerWork::Done done, std::string machineId)
      : done_(std::move(done)), machineId_(std::move(machineId)) {}
  ~DoneOnce() {
    if (done_) done_(machineId_, ran_);
  }
  DoneOnce(const DoneOnce&) = delete;
  DoneOnce& operator=(const DoneOnce&) = delete;

  void Ran() { ran_ = true; }

 private:
  ServerWork::Done done_;
  std::string machineId_;
  bool ran_ = false;
};

std::string capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

void JobMetrics::Count(WorkOutcome outcome) const {
  metrics::Counter* counter = outcome == WorkOutcome::Succeeded ? succeeded
                              : outcome == WorkOutcome::Failed  ? failed
                                                                : skipped;
  if (counter) counter->Inc();
}

JobMetrics RegisterJobMetrics(metrics::Registry& registry, std::string_view job) {
  auto& servers = registry.GetOrAddCounter(
      "skyvane_job_servers_total",
      "Servers a background job was run for, by job and outcome (succeeded, failed, skipped).",
      {"job", "outcome"});
  auto& runs = registry.GetOrAddHistogram(
      "skyvane_job_run_duration_seconds",
      "Whole runs of a background job, from queueing its servers until the last is done.", {"job"},
      metrics::RunBuckets());
  const std::string name(job);
  return JobMetrics{.succeeded = &servers.With({name, "succeeded"}),
                    .failed = &servers.With({name, "failed"}),
                    .skipped = &servers.With({name, "skipped"}),
                    .runSeconds = &runs.With({name})};
}

struct ServerWork::State {
  State(ServerWorkOptions options, Work work, const JobMetrics* metrics)
      : options(std::move(options)),
        work(std::move(work)),
        metrics(metrics ? *metrics : JobMetrics{}),
        pool(this->options.parallelism, this->options.queue) {}

  void run(const database::Server& server, DoneOnce& done) {
    struct Finished {
      State& state;
      ~Finished() { state.finished(); }
    } finished{*this};
    HeldClaim held(claims, server.machineId);
    if (options.claim == ClaimUntil::Started) held.release();
    const std::stop_token token = stop.get_token();
    work(server, token);
    if (!token.stop_requested()) done.Ran();
  }

  // The last piece of a run hands the memory the run freed back to the system. The allocator
  // keeps it otherwise (one arena per worker thread), and an idle process would hold its
  // busiest run's size: at 1,000 servers, 102 MiB instead of 46.
  void finished() {
    if (outstanding.fetch_sub(1) == 1) malloc_trim(0);
  }

  const ServerWorkOptions options;
  const Work work;
  const JobMetrics metrics;
  std::stop_source stop;
  ServerClaims claims;
  std::atomic<std::size_t> outstanding{0};  // pieces queued or running
  sync::TaskPool pool;  // last: its workers end before the members above go away
};

ServerWork::ServerWork(ServerWorkOptions options, Work work, const JobMetrics* metrics)
    : state_(std::make_unique<State>(std::move(options), std::move(work), metrics)) {}

ServerWork::~ServerWork() {
  Stop();
  Wait();
}

void ServerWork::QueueAll(std::vector<database::Server> servers, Done done) {
  State& s = *state_;
  // Every piece of work holds the run, which is timed when the last of them is done or dropped.
  auto run = std::make_shared<RunTimer>(s.metrics.runSeconds);
  for (database::Server& server : servers) {
    const std::string machineId = server.machineId;
    auto told = std::make_shared<DoneOnce>(done, machineId);
    if (s.stop.stop_requested()) continue;
    if (!s.claims.Claim(machineId)) {
      s.metrics.Count(WorkOutcome::Skipped);
      logging::Debug("Previous " + s.options.name + " still pending, skipped",
                     {{"server", server.hostname}});
      continue;
    }
    ++s.outstanding;
    auto piece = [&s, run, told, server = std::move(server)] { s.run(server, *told); };
    if (!s.pool.TrySubmit(std::move(piece))) {
      --s.outstanding;
      s.metrics.Count(WorkOutcome::Skipped);
      s.claims.Release(machineId);
      logging::Warn(capitalized(s.options.name) + " queue is full, server skipped",
                    {{"machineId", machineId}});
    }
  }
}

void ServerWork::Wait() { state_->pool.Wait(); }

void ServerWork::Stop() {
  state_->stop.request_stop();
  state_->outstanding -= state_->pool.DropQueued();
  state_->claims.Clear();
}

std::size_t ServerWork::Parallelism() const { return state_->options.parallelism; }

bool ServerWork::Stopped() const { return state_->stop.stop_requested(); }

std::stop_token ServerWork::StopToken() const { return state_->stop.get_token(); }

}  // namespace skyvane::background
