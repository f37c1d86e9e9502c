#include "base/activity/partitions.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "lib/dbmap/partitions.h"

namespace skyvane::activity {
namespace {

// Serialises partition changes between processes that share the database.
constexpr std::int64_t partitionLockKey = 0x61637469766974;

constexpr std::string_view namePrefix = "activity_p";

std::chrono::year_month monthOf(record::Time t) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(t)};
  return {day.year(), day.month()};
}

// The first instant of the month, as a PostgreSQL timestamptz literal.
std::string monthStart(std::chrono::year_month month) {
  return fmt::format("{:04}-{:02}-01 00:00:00+00", static_cast<int>(month.year()),
                     static_cast<unsigned>(month.month()));
}

// The month a partition of ours covers, nullopt for any other table name.
std::optional<std::chrono::year_month> monthOfName(std::string_view name) {
  auto digits = dbmap::NumberAfterPrefix(name, namePrefix, 6);
  if (!digits) return std::nullopt;
  const std::chrono::year_month month{std::chrono::year(*digits / 100),
                                      std::chrono::month(static_cast<unsigned>(*digits % 100))};
  if (!month.ok()) return std::nullopt;
  return month;
}

// One month: made empty and attached, after taking over its entries from the default
// partition; attaching checks that the default partition keeps none of them.
Status createMonth(dbmap::SqlExecutor& tx, std::chrono::year_month month) {
  const std::string name = PartitionName(month);
  const std::string from = monthStart(month);
  const std::string to = monthStart(month + std::chrono::months(1));
  auto exists = dbmap::RelationExists(tx, name);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
  const std::string range = fmt::format("at >= '{}' and at < '{}'", from, to);
  const std::string sql = fmt::format(
      "create table {0} (like activity including defaults including constraints);"
      "insert into {0} select * from activity_default where {1};"
      "delete from activity_default where {1};"
      "alter table activity attach partition {0} for values from ('{2}') to ('{3}');",
      name, range, from, to);
  if (auto made = tx.Exec(sql); !made) return Fail("create " + name, made.error());
  return {};
}

}  // namespace

std::string PartitionName(std::chrono::year_month month) {
  return fmt::format("{}{:04}{:02}", namePrefix, static_cast<int>(month.year()),
                     static_cast<unsigned>(month.month()));
}

Status CreatePartitions(dbmap::DbMap& db, record::Time now) {
  auto tx = dbmap::BeginLocked(db, partitionLockKey);
  if (!tx) return Fail("create activity partitions", tx.error());
  const std::chrono::year_month first = monthOf(now);
  for (int i = 0; i <= MonthsAhead; ++i) {
    if (auto st = createMonth(*tx, first + std::chrono::months(i)); !st) return st;
  }
  return tx->Commit();
}

Result<int> DropExpiredPartitions(dbmap::DbMap& db, std::chrono::days retention, record::Time now) {
  auto tx = dbmap::BeginLocked(db, partitionLockKey);
  if (!tx) return Fail("drop activity partitions", tx.error());
  auto names = dbmap::PartitionsOf(*tx, "activity");
  if (!names) return Fail("list activity partitions", names.error());
  // A month goes once its last instant is older than the retention.
  const std::chrono::year_month newestExpired = monthOf(now - retention) - std::chrono::months(1);
  int dropped = 0;
  for (const std::string& name : *names) {
    auto month = monthOfName(name);
    if (!month || *month > newestExpired) continue;
    if (auto gone = tx->Exec("drop table " + name); !gone) {
      return Fail("drop " + name, gone.error());
    }
    ++dropped;
  }
  if (auto st = tx->Commit(); !st) return std::unexpected(st.error());
  return dropped;
}

}  // namespace skyvane::activity
