#include "base/database/datapoint_days.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <optional>

#include "base/logging/logging.h"
#include "lib/dbmap/partitions.h"

namespace skyvane::database {
namespace {

using std::chrono::year_month_day;

// Serialises day changes between processes that share the database.
constexpr std::int64_t dayLockKey = 0x64617461706f69;

// Writers insert a point and then its readings, so locks are always taken in this order.
constexpr std::string_view pointTable = "data_point";
constexpr std::array<std::string_view, 3> readingTables = {"cpu_data_point", "disk_data_point",
                                                           "block_device_data_point"};

// How long a drop waits for the tables: while it waits, every later reader and writer of the
// tables queues behind it.
constexpr std::string_view dropLockWait = "1s";

constexpr std::chrono::days retention{28};

// The first instant of the local day, in seconds since the epoch.
std::time_t localMidnight(year_month_day day) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(day.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

year_month_day nextDay(year_month_day day) {
  return year_month_day{std::chrono::sys_days{day} + std::chrono::days{1}};
}

// The day a point partition of ours covers, nullopt for any other table name.
std::optional<year_month_day> dayOfName(std::string_view name) {
  const std::string prefix = std::string(pointTable) + "_p";
  auto digits = dbmap::NumberAfterPrefix(name, prefix, 8);
  if (!digits) return std::nullopt;
  const year_month_day day{std::chrono::year(*digits / 10000),
                           std::chrono::month(static_cast<unsigned>(*digits / 100 % 100)),
                           std::chrono::day(static_cast<unsigned>(*digits % 100))};
  if (!day.ok()) return std::nullopt;
  return day;
}

// The four partitions of one day and the keys from its readings to its points, in one
// transaction. Making a partition checks that the default partition holds none of its rows.
Status createDay(DbMap& db, year_month_day day) {
  auto tx = dbmap::BeginLocked(db, dayLockKey);
  if (!tx) return std::unexpected(tx.error());
  const std::string points = DataPointDayName(pointTable, day);
  auto exists = dbmap::RelationExists(*tx, points);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
  const std::time_t from = localMidnight(day);
  const std::time_t to = localMidnight(nextDay(day));
  std::string sql = fmt::format(
      "create table {} partition of {} for values from (to_timestamp({})) to (to_timestamp({}));",
      points, pointTable, from, to);
  for (std::string_view table : readingTables) {
    const std::string readings = DataPointDayName(table, day);
    sql += fmt::format(
        "create table {0} partition of {1} for values from (to_timestamp({2})) "
        "to (to_timestamp({3}));"
        "alter table {0} add constraint {0}_data_point_fkey foreign key (data_point_id, "
        "\"timestamp\") references {4} (id, \"timestamp\") match full on delete cascade;",
        readings, table, from, to, points);
  }
  if (auto made = tx->Exec(sql); !made) return std::unexpected(made.error());
  return tx->Commit();
}

// Drops one day's readings and points when it holds no point younger than the retention.
// Answers whether it did.
Result<bool> dropDay(DbMap& db, year_month_day day) {
  auto tx = dbmap::BeginLocked(db, dayLockKey);
  if (!tx) return std::unexpected(tx.error());
  const std::string points = DataPointDayName(pointTable, day);
  auto exists = dbmap::RelationExists(*tx, points);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return false;
  // The parents are locked first, in the writers' order, so a drop never deadlocks with a
  // writer that holds the points and waits for the readings.
  std::string lock =
      fmt::format("set local lock_timeout = '{}'; lock table only {}", dropLockWait, pointTable);
  std::string drop = "drop table ";
  for (std::string_view table : readingTables) {
    lock += fmt::format(", only {}", table);
    drop += DataPointDayName(table, day) + ", ";
  }
  drop += points;
  if (auto locked = tx->Exec(lock + " in access exclusive mode"); !locked) {
    return std::unexpected(locked.error());
  }
  // Another process may have made the day from another time zone; its bounds are not ours.
  auto young = tx->SelectInt(fmt::format(
      "select count(*) from (select 1 from {} where \"timestamp\" >= now() - interval '{} days' "
      "limit 1) young",
      points, retention.count()));
  if (!young) return std::unexpected(young.error());
  if (*young > 0) return false;
  if (auto gone = tx->Exec(drop); !gone) return std::unexpected(gone.error());
  if (auto st = tx->Commit(); !st) return std::unexpected(st.error());
  return true;
}

}  // namespace

std::string DataPointDayName(std::string_view table, year_month_day day) {
  return fmt::format("{}_p{:04}{:02}{:02}", table, static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

year_month_day LocalDay(record::Time t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return year_month_day{std::chrono::year(tm.tm_year + 1900),
                        std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                        std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

Status CreateDataPointDays(DbMap& db, record::Time now) {
  year_month_day day = LocalDay(now);
  int made = 0;
  Error last;
  for (int i = 0; i <= DataPointDaysAhead; ++i, day = nextDay(day)) {
    if (auto st = createDay(db, day); !st) {
      logging::Warn("Skipped a day of data points",
                    {{"day", DataPointDayName(pointTable, day)}, {"error", st.error()}});
      last = st.error();
      continue;
    }
    ++made;
  }
  if (made == 0) return Fail("create days of data points", last);
  return {};
}

Result<int> DropExpiredDataPointDays(DbMap& db, record::Time now) {
  auto names = dbmap::PartitionsOf(db, pointTable);
  if (!names) return Fail("list days of data points", names.error());
  // A day is a candidate once the local day of the cut-off has begun after it.
  const year_month_day cutoffDay = LocalDay(now - retention);
  int dropped = 0;
  for (const std::string& name : *names) {
    auto day = dayOfName(name);
    if (!day || *day >= cutoffDay) continue;
    auto gone = dropDay(db, *day);
    if (!gone) {
      logging::Warn("Kept a day of data points for the delete",
                    {{"day", name}, {"error", gone.error()}});
      continue;
    }
    if (*gone) ++dropped;
  }
  return dropped;
}

}  // namespace skyvane::database
