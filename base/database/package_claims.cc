#include "base/database/package_claims.h"

#include <fmt/format.h>

#include <string>

namespace skyvane::database {
namespace {

// The claimable condition with the stale bound as $n (seconds). Every writer of a busy status
// stamps its time, so a busy row without one is treated as busy.
std::string claimable(int staleParam) {
  return fmt::format(
      "(status = 0 or "
      "coalesce(status_since < clock_timestamp() - make_interval(secs => ${}), false))",
      staleParam);
}

double seconds(std::chrono::milliseconds d) { return static_cast<double>(d.count()) / 1000.0; }

struct Since {
  record::Time since = record::ZeroTime;
};
SKYVANE_RECORD(Since, SKYVANE_FIELD(Since, since, "status_since", "-"));

Result<std::optional<record::Time>> firstSince(Result<std::vector<Since>> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<record::Time>();
  return std::optional<record::Time>(rows->front().since);
}

}  // namespace

Result<std::optional<record::Time>> ClaimPackageStatus(DbMap& db, std::string_view machineId,
                                                       PackageStatus status,
                                                       std::chrono::milliseconds staleAfter) {
  return firstSince(db.Select<Since>(
      fmt::format("update servers set status = $2, status_since = clock_timestamp() "
                  "where machine_id = $1 and {} returning status_since",
                  claimable(3)),
      machineId, status, seconds(staleAfter)));
}

Result<std::vector<Server>> ClaimIdleOnlineServers(DbMap& db, PackageStatus status,
                                                   std::chrono::milliseconds staleAfter) {
  return db.Select<Server>(
      fmt::format("with claimed as (update servers set status = $1, "
                  "status_since = clock_timestamp() where is_online = true and {} returning *) "
                  "select * from claimed order by hostname",
                  claimable(2)),
      status, seconds(staleAfter));
}

Result<std::optional<record::Time>> SwitchPackageStatus(DbMap& db, std::string_view machineId,
                                                        record::Time since, PackageStatus status) {
  return firstSince(
      db.Select<Since>("update servers set status = $3, status_since = clock_timestamp() "
                       "where machine_id = $1 and status_since = $2 returning status_since",
                       machineId, since, status));
}

Status ReleasePackageStatus(DbMap& db, std::string_view machineId, record::Time since) {
  auto res = db.Exec(
      "update servers set status = 0, status_since = null "
      "where machine_id = $1 and status_since = $2",
      machineId, since);
  if (!res) return std::unexpected(res.error());
  return {};
}

Result<std::int64_t> ReleaseStalePackageClaims(DbMap& db, std::chrono::milliseconds staleAfter) {
  auto res = db.Exec(
      "update servers set status = 0, status_since = null where status <> 0 and "
      "status_since < clock_timestamp() - make_interval(secs => $1)",
      seconds(staleAfter));
  if (!res) return std::unexpected(res.error());
  return res->RowsAffected();
}

Result<bool> PackageStatusClaimed(DbMap& db, std::string_view machineId,
                                  std::chrono::milliseconds staleAfter) {
  auto n = db.SelectInt(
      fmt::format("select count(*) from servers where machine_id = $1 and not {}", claimable(2)),
      machineId, seconds(staleAfter));
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

}  // namespace skyvane::database
