/*
 * Readiness is decided by an atomic phase first and then by a database probe. The probe's verdict
 * is cached under a mutex for reuseFor_, so concurrent checks share one statement. MarkServing
 * moves only Starting to Serving, so a process already marked as shutting down never goes back to
 * serving.
 */
#include "base/health/readiness.h"

#include "base/logging/logging.h"
#include "lib/pg/pool.h"

namespace skyvane::health {

Readiness::Readiness(pg::Pool& pool, std::chrono::milliseconds reuseFor)
    : pool_(pool), reuseFor_(reuseFor) {}

void Readiness::MarkServing() {
  auto expected = Phase::Starting;
  phase_.compare_exchange_strong(expected, Phase::Serving);
}

void Readiness::MarkShuttingDown() { phase_ = Phase::ShuttingDown; }

Status Readiness::Check(std::stop_token stop) {
  switch (phase_.load()) {
    case Phase::Starting:
      return Fail(ErrorKind::Unavailable, "starting");
    case Phase::ShuttingDown:
      return Fail(ErrorKind::Unavailable, "shutting down");
    case Phase::Serving:
      break;
  }
  if (!probeDatabase(stop)) return Fail(ErrorKind::Unavailable, "database unreachable");
  return {};
}

bool Readiness::probeDatabase(std::stop_token stop) {
  std::lock_guard lock(probeMu_);
  // A zero time stamp means no probe has run yet; that first probe always runs, and its failure is
  // logged even though reachable_ already starts false.
  const bool first = probedAt_ == std::chrono::steady_clock::time_point{};
  // With the default 1000 ms, a check 300 ms after the last completed probe returns the stored
  // verdict without sending a statement.
  if (!first && std::chrono::steady_clock::now() - probedAt_ < reuseFor_) return reachable_;

  auto answer = pool_.ExecSimple("select 1", stop);
  // A prober that hung up learns nothing, and its cut-short probe says nothing of the database.
  if (!answer && answer.error().Kind() == ErrorKind::Cancelled) return false;
  // Logged when the verdict changes, not on every probe.
  if (!answer && (first || reachable_)) {
    logging::Warn("Database unreachable", {{"error", answer.error()}});
  } else if (answer && !first && !reachable_) {
    logging::Info("Database reachable again");
  }
  reachable_ = answer.has_value();
  // Stamped after the statement returns, so the reuse period counts from the answer rather than
  // from the start of the probe.
  probedAt_ = std::chrono::steady_clock::now();
  return reachable_;
}

}  // namespace skyvane::health
