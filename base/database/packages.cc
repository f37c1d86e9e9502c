#include "base/database/packages.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "lib/pg/connection.h"

namespace skyvane::database {
namespace {

constexpr std::string_view packageColumns =
    "name, installed_version, most_recent_version, has_update, is_auto_installed, is_installed, "
    "server_id, summary, source, architecture";

// Takes the server's counter row (creating it the first time) and holds it to the end of the
// transaction, so two replacements of one server run one after the other. Side by side, each
// would count the server's rows without the other's rows and store counters neither state has.
constexpr std::string_view lockCounters = R"(
insert into package_stats (server_id) values ($1)
on conflict (server_id) do update set server_id = excluded.server_id)";

// $1 the list as snake-case records, $2 the machine id. Rows
// whose values do not change are left alone rather than rewritten: an unchanged list, the common
// case of the hourly refresh, then writes nothing. Whatever the list does not name goes.
constexpr std::string_view mergePackages = R"(
with incoming as (
  select * from jsonb_to_recordset($1::jsonb) as x(
    name text, installed_version text, most_recent_version text, has_update boolean,
    is_auto_installed boolean, is_installed boolean, source text, summary text,
    architecture text)
), upserted as (
  insert into packages as t (name, installed_version, most_recent_version, has_update,
                        is_auto_installed, is_installed, source, summary, architecture, server_id)
  select name, installed_version, most_recent_version, has_update, is_auto_installed,
         is_installed, source, summary, architecture, $2
  from incoming
  on conflict (name, server_id) do update set
    installed_version = excluded.installed_version,
    most_recent_version = excluded.most_recent_version,
    has_update = excluded.has_update,
    is_auto_installed = excluded.is_auto_installed,
    is_installed = excluded.is_installed,
    source = excluded.source,
    summary = excluded.summary,
    architecture = excluded.architecture
  where (t.installed_version, t.most_recent_version, t.has_update, t.is_auto_installed,
         t.is_installed, t.source, t.summary, t.architecture)
    is distinct from
        (excluded.installed_version, excluded.most_recent_version, excluded.has_update,
         excluded.is_auto_installed, excluded.is_installed, excluded.source, excluded.summary,
         excluded.architecture)
  returning name
)
delete from packages p
where p.server_id = $2 and not exists (select 1 from incoming i where i.name = p.name))";

// The pending-update count after the merge; the schema's triggers keep the counters.
constexpr std::string_view readUpdateCount =
    "select update_count from package_stats where server_id = $1";

constexpr std::string_view pendingCount =
    "select count(*) from packages where server_id = $1 and has_update = true";

// Whether the list ($2, as the merge takes it) is the one the rows were last merged from. Any
// write to the server's packages clears the digest (the counter triggers), so a list is only
// skipped while the rows are still what it made them.
constexpr std::string_view sameList =
    "select count(*) from package_stats where server_id = $1 and list_digest = md5($2)";

constexpr std::string_view storeListDigest =
    "update package_stats set list_digest = md5($2) where server_id = $1";

// Written only when it changes, so a steady refresh leaves the server row alone.
constexpr std::string_view storeLastReported =
    "update servers set last_reported = $2 where machine_id = $1 "
    "and last_reported is distinct from $2";

// The list as the merge statement reads it: snake-case keys, no server id, installed_version
// null when absent. A name listed twice is refused here, before anything is written.
Result<std::string> snakeCaseList(const std::vector<Package>& packages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::unordered_set<std::string_view> names;
  names.reserve(packages.size());
  for (const Package& p : packages) {
    if (!names.insert(p.name).second) {
      return Fail(ErrorKind::InvalidInput,
                  fmt::format("package \"{}\" is listed more than once", p.name));
    }
    nlohmann::ordered_json row;
    row["name"] = p.name;
    row["installed_version"] =
        p.installedVersion ? nlohmann::ordered_json(*p.installedVersion) : nullptr;
    row["most_recent_version"] = p.mostRecentVersion;
    row["has_update"] = p.hasUpdate;
    row["is_auto_installed"] = p.isAutoInstalled;
    row["is_installed"] = p.isInstalled;
    row["summary"] = p.summary;
    row["source"] = p.source;
    row["architecture"] = p.architecture;
    list.push_back(std::move(row));
  }
  try {
    // Invalid UTF-8 in a name is the only way this fails.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(ErrorKind::InvalidInput, std::string("encode package list: ") + e.what());
  }
}

}  // namespace

std::vector<std::string> ReplacePackagesStatements() {
  return {std::string(lockCounters),     std::string(readUpdateCount), std::string(sameList),
          std::string(mergePackages),    std::string(readUpdateCount), std::string(storeListDigest),
          std::string(storeLastReported)};
}

Result<int64_t> GetPendingUpdateCount(SqlExecutor& db, const Server& server) {
  return db.SelectInt(pendingCount, server.machineId);
}

Result<ReplacedPackages> ReplacePackages(DbMap& db, const Server& server,
                                         const std::vector<Package>& packages) {
  auto list = snakeCaseList(packages);
  if (!list) return std::unexpected(list.error());

  auto tx = db.Begin();  // rolls back on every way out that does not commit
  if (!tx) return std::unexpected(tx.error());
  if (auto locked = tx->Exec(lockCounters, server.machineId); !locked) {
    return std::unexpected(locked.error());
  }
  // A failed count reads as none pending: it only decides whether updates are new.
  const int64_t oldUpdateCount = tx->SelectInt(readUpdateCount, server.machineId).value_or(0);
  auto same = tx->SelectInt(sameList, server.machineId, *list);
  if (!same) return std::unexpected(same.error());
  int64_t newUpdateCount = oldUpdateCount;
  if (*same == 0) {
    if (auto merged = tx->Exec(mergePackages, *list, server.machineId); !merged) {
      return std::unexpected(merged.error());
    }
    auto counted = tx->SelectInt(readUpdateCount, server.machineId);
    if (!counted) return std::unexpected(counted.error());
    newUpdateCount = *counted;
    if (auto stored = tx->Exec(storeListDigest, server.machineId, *list); !stored) {
      return std::unexpected(stored.error());
    }
  }
  if (auto stored = tx->Exec(storeLastReported, server.machineId, newUpdateCount); !stored) {
    return std::unexpected(stored.error());
  }
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());

  ReplacedPackages out;
  if (newUpdateCount <= 0) return out;
  auto pending = db.Select<Package>(
      fmt::format("select {} from packages where server_id = $1 and has_update = true",
                  packageColumns),
      server.machineId);
  if (!pending) return std::unexpected(pending.error());
  out.packagesWithUpdates = std::move(*pending);
  out.hasMoreUpdates = oldUpdateCount < newUpdateCount;
  return out;
}

Result<std::vector<Package>> GetAvailablePackages(DbMap& db, const Server& server,
                                                  std::string_view keyword, int64_t limit) {
  return db.Select<Package>(
      fmt::format("select {} from packages where server_id = $1 and is_installed = false "
                  "and name not ilike '$%' order by name <-> $2, name asc limit $3",
                  packageColumns),
      server.machineId, keyword, limit);
}

Result<std::vector<Package>> GetInstalledPackages(DbMap& db, const Server& server) {
  return db.Select<Package>(
      fmt::format("select {} from packages where server_id = $1 and is_installed = true "
                  "order by has_update desc, name asc",
                  packageColumns),
      server.machineId);
}

Status SetPackageStatus(DbMap& db, const Server& server, PackageStatus status) {
  // Stamped like a claim (package_claims.h), so a status that is never set back lapses.
  auto res = db.Exec(
      "update servers set status = $2, "
      "status_since = case when $2 = 0 then null else clock_timestamp() end "
      "where machine_id = $1",
      server.machineId, status);
  if (!res) return std::unexpected(res.error());
  return {};
}

Result<PackageStats> GetStoredPackageStats(DbMap& db, std::string_view machineId) {
  auto rows = db.Select<PackageStats>(
      "select update_count, installed_count, auto_installed_count, available_count "
      "from package_stats where server_id = $1",
      machineId);
  if (!rows) return std::unexpected(rows.error());
  return rows->empty() ? PackageStats{} : rows->front();
}

}  // namespace skyvane::database
