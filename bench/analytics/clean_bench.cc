// Cost of the nightly retention: fills a migrated database with data points of many servers over
// 29 days (the 28 kept and the one the night's run deletes), then times CleanDataPoints twice:
// the real night (one day of points and their readings to delete) and a second run with nothing
// left to delete (what the scan alone costs).
//
// The night's run starts at local midnight, so the day it deletes is a whole local day. The
// bench sets its own time zone so that local midnight falls the given hours before the fill's
// newest point: 0 is the real night, where whole days are dropped; more hours put the cut-off
// inside a day, whose older part the delete statement then removes row by row.
//
//   SKYVANE_BENCH_DATABASE_URL=postgres://... clean_bench [servers] [minutes between points]
//       [readings of each kind per point of the day to delete] [hours after local midnight]

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/database/datapoint_days.h"
#include "base/database/datapoints.h"
#include "base/database/migrate.h"

namespace {

using Clock = std::chrono::steady_clock;
using skyvane::database::DbMap;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "clean_bench: {}\n", what);
  std::exit(1);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void exec(DbMap& db, const std::string& sql) {
  if (auto res = db.Exec(sql); !res) die(res.error().Text());
}

std::int64_t count(DbMap& db, const std::string& table) {
  auto n = db.SelectInt("select count(*) from " + table);
  if (!n) die(n.error().Text());
  return *n;
}

// A time zone whose midnight falls `hoursAfter` hours (and half a minute) before `base`.
void setMidnightBefore(std::chrono::system_clock::time_point base, int hoursAfter) {
  using namespace std::chrono;
  const auto midnight = base - hours(hoursAfter) - seconds(30);
  const auto sinceUtcMidnight = duration_cast<seconds>(midnight - floor<days>(midnight));
  const hh_mm_ss<seconds> offset(sinceUtcMidnight);
  // POSIX counts the offset westwards: local time is UTC minus it.
  const std::string tz = fmt::format("BENCH+{:02}:{:02}:{:02}", offset.hours().count(),
                                     offset.minutes().count(), offset.seconds().count());
  setenv("TZ", tz.c_str(), 1);
  tzset();
}

// Every day the fill reaches, made the way the program makes them each night.
void createDays(DbMap& db, std::chrono::system_clock::time_point base) {
  for (int day = 29; day >= 0; --day) {
    const auto at =
        std::chrono::time_point_cast<std::chrono::microseconds>(base - std::chrono::days(day));
    if (auto st = skyvane::database::CreateDataPointDays(db, at); !st) die(st.error().Text());
  }
}

// One day of points per statement; day 0 ends at `base` (now), day 28 is the one past the
// retention.
void fill(DbMap& db, const std::string& base, int servers, int minutes, int readings) {
  exec(db, "truncate data_point, cpu_data_point, disk_data_point, block_device_data_point");
  exec(db, "delete from servers");
  exec(db,
       fmt::format(
           "insert into servers (machine_id, hoster, communication_host, communication_port, "
           "communication_token, hostname, ram, uptime, status, last_reported) "
           "select 'bench-' || s, 'hetzner', '10.' || s / 65536 || '.' || s / 256 % 256 || '.' || "
           "s % 256, 1, md5(s::text), 'host-' || s, 0, "
           "0, 0, 0 from generate_series(1, {}) s",
           servers));
  const int perDay = 24 * 60 / minutes;
  for (int day = 0; day <= 28; ++day) {
    const auto start = Clock::now();
    // The point's time; its readings repeat it.
    const std::string time = fmt::format(
        "'{}'::timestamptz - interval '{} days' - k * interval '{} minutes' - interval '1 minute'",
        base, day, minutes);
    exec(db,
         fmt::format("insert into data_point (id, timestamp, server_id, ram_used, ram_total, "
                     "ram_available, swap_used, swap_total, swap_available, cpu_temperature) "
                     "select 'd{0}-' || s || '-' || k, {4}, 'bench-' || s, 4, 8, 4, 0, 0, 0, 40 "
                     "from generate_series(1, {2}) s, generate_series(0, {3}) k",
                     day, minutes, servers, perDay - 1, time));
    // Readings only where the night deletes them: their cascade is what the delete pays; on the
    // kept days they would only make the fill longer.
    for (int r = 0; day == 28 && r < readings; ++r) {
      const std::string points = fmt::format(
          "from generate_series(1, {}) s, generate_series(0, {}) k", servers, perDay - 1);
      const std::string id = fmt::format("'d{}-' || s || '-' || k", day);
      exec(db, fmt::format("insert into cpu_data_point (usage, cpu_id, data_point_id, timestamp) "
                           "select 50, 'cpu{}', {}, {} {}",
                           r, id, time, points));
      exec(db, fmt::format("insert into disk_data_point (available, total, used, partition, "
                           "data_point_id, timestamp) select 1, 2, 1, 'sda{}', {}, {} {}",
                           r, id, time, points));
      exec(db, fmt::format("insert into block_device_data_point (device, temperature, "
                           "power_on_time, power_cycle_count, data_point_id, timestamp) "
                           "select 'sd{}', 40000, 1, 1, {}, {} {}",
                           r, id, time, points));
    }
    fmt::print(stderr, "day {} filled in {:.1f} s\n", day, secondsSince(start));
  }
  exec(db, "vacuum analyze data_point");
  exec(db, "vacuum analyze cpu_data_point");
  exec(db, "vacuum analyze disk_data_point");
  exec(db, "vacuum analyze block_device_data_point");
}

void timeClean(DbMap& db, const char* label) {
  const std::int64_t before = count(db, "data_point");
  const auto start = Clock::now();
  if (auto st = skyvane::database::CleanDataPoints(db); !st) die(st.error().Text());
  const double seconds = secondsSince(start);
  fmt::print("{}: {:.2f} s, {} of {} data points deleted\n", label, seconds,
             before - count(db, "data_point"), before);
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("SKYVANE_BENCH_DATABASE_URL");
  if (url == nullptr) die("set SKYVANE_BENCH_DATABASE_URL");
  const int servers = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int minutes = argc > 2 ? std::atoi(argv[2]) : 15;
  const int readings = argc > 3 ? std::atoi(argv[3]) : 1;
  const int hoursAfterMidnight = argc > 4 ? std::atoi(argv[4]) : 0;
  if (servers <= 0 || minutes <= 0 || 1440 % minutes != 0 || readings < 0 ||
      hoursAfterMidnight < 0 || hoursAfterMidnight > 23) {
    die("bad arguments");
  }

  // Statements as long as the fill needs; the default limit would cut it short.
  auto database = skyvane::database::SetupDatabase(
      true, url, skyvane::pg::PoolLimits{.statementTimeout = std::chrono::hours(2)});
  if (!database) die(database.error().Text());
  DbMap& db = *database->map;
  const auto now = std::chrono::system_clock::now();
  auto base = db.Exec("select to_timestamp($1)::text",
                      std::chrono::duration<double>(now.time_since_epoch()).count());
  if (!base) die(base.error().Text());
  setMidnightBefore(now, hoursAfterMidnight);
  createDays(db, now);
  fill(db, std::string(base->Text(0, 0)), servers, minutes, readings);
  fmt::print(
      "{} servers, a point every {} minutes over 29 days, {} reading(s) of each kind per "
      "point of the day to delete, {} h after local midnight\n",
      servers, minutes, readings, hoursAfterMidnight);
  timeClean(db, "night with one day to delete");
  timeClean(db, "night with nothing to delete");
  return 0;
}
