/*
 * Coordinates background jobs across processes through three tables. job_instances holds each
 * process's lease, server_jobs each server's turn of a job with its due time and claimer, and
 * job_runs the last scheduled time of a whole-fleet job. A claim counts only while its claimer's
 * lease row is alive. All times come from the database clock, so processes on different hosts
 * compare against one clock.
 */
#include "base/database/shared_jobs.h"

namespace skyvane::database {
namespace {

// Whole milliseconds become fractional seconds for make_interval: 1500 ms becomes 1.5.
double seconds(std::chrono::milliseconds d) { return static_cast<double>(d.count()) / 1000.0; }

}  // namespace

Status BeatInstance(DbMap& db, const InstanceRow& instance, std::chrono::milliseconds lease) {
  // The upsert keeps one row per id; a repeated beat only moves alive_until forward.
  auto beat = db.Exec(
      "insert into job_instances (id, host, pid, alive_until) "
      "values ($1, $2, $3, clock_timestamp() + make_interval(secs => $4)) "
      "on conflict (id) do update set alive_until = excluded.alive_until",
      instance.id, instance.host, instance.pid, seconds(lease));
  if (!beat) return std::unexpected(beat.error());
  // Only rows that expired more than a day ago are removed; a recently lapsed row stays.
  auto gone =
      db.Exec("delete from job_instances where alive_until < clock_timestamp() - interval '1 day'");
  if (!gone) return std::unexpected(gone.error());
  return {};
}

Status EndInstance(DbMap& db, std::string_view instanceId) {
  // The two statements run separately, so if the delete fails the claims are already given back.
  auto freed =
      db.Exec("update server_jobs set claimed_by = null, claimed_at = null where claimed_by = $1",
              instanceId);
  if (!freed) return std::unexpected(freed.error());
  auto removed = db.Exec("delete from job_instances where id = $1", instanceId);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Status AddMissingTurns(DbMap& db, std::string_view job) {
  // Only missing (job, server) pairs are inserted; on conflict skips a pair another process
  // inserted at the same moment.
  auto added = db.Exec(
      "insert into server_jobs (job, server_id) select $1, s.machine_id from servers s "
      "where not exists (select 1 from server_jobs j where j.job = $1 and "
      "j.server_id = s.machine_id) on conflict do nothing",
      job);
  if (!added) return std::unexpected(added.error());
  return {};
}

Result<std::vector<Server>> ClaimDueServers(DbMap& db, std::string_view job,
                                            std::string_view instanceId, std::size_t limit) {
  // due picks turns that are due now and whose claimer is absent or has no living lease, oldest
  // first, and locks them. skip locked passes over rows another transaction holds, so two
  // processes never claim the same turn. The returned servers are ordered by host name, not by due
  // time.
  return db.Select<Server>(
      "with due as (select j.server_id from server_jobs j "
      "  where j.job = $1 and j.due_at <= clock_timestamp() and (j.claimed_by is null or "
      "    not exists (select 1 from job_instances i "
      "      where i.id = j.claimed_by and i.alive_until > clock_timestamp())) "
      "  order by j.due_at limit $3 for update skip locked), "
      "claimed as (update server_jobs j set claimed_by = $2, claimed_at = clock_timestamp() "
      "  from due where j.job = $1 and j.server_id = due.server_id returning j.server_id) "
      "select s.* from servers s join claimed c on c.server_id = s.machine_id "
      "order by s.hostname",
      job, instanceId, static_cast<std::int64_t>(limit));
}

Status FinishServerJob(DbMap& db, std::string_view job, std::string_view machineId,
                       std::string_view instanceId, std::chrono::milliseconds period, bool done) {
  // Matching claimed_by makes this a no-op for a process whose claim lapsed and was taken over.
  // The next due time counts from the old claimed_at, which the update reads before clearing it.
  // Claimed at 12:00 with a 15-minute period, the turn is next due at 12:15 however long the work
  // took.
  auto finished = db.Exec(
      "update server_jobs set claimed_by = null, claimed_at = null, due_at = case when $5 "
      "then claimed_at + make_interval(secs => $4) else due_at end "
      "where job = $1 and server_id = $2 and claimed_by = $3",
      job, machineId, instanceId, seconds(period), done);
  if (!finished) return std::unexpected(finished.error());
  return {};
}

Result<bool> ClaimScheduledRun(DbMap& db, std::string_view job, record::Time due) {
  // The conditional upsert writes only when `due` is later than the stored time. RowsAffected is 1
  // for the caller that did the write and 0 for callers with an equal or earlier time.
  auto taken = db.Exec(
      "insert into job_runs (job, last_due) values ($1, $2) on conflict (job) do update "
      "set last_due = excluded.last_due where job_runs.last_due < excluded.last_due",
      job, due);
  if (!taken) return std::unexpected(taken.error());
  return taken->RowsAffected() > 0;
}

}  // namespace skyvane::database
