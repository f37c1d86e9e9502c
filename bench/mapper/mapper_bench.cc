// Cost of the record mapper over hand-written libpq: inserts 10,000 log entries one statement at
// a time and reads them back, once through the mapper and once with direct libpq calls, on one
// session each, and prints the times and their ratio.
//
//   SKYVANE_BENCH_DATABASE_URL=postgres://... build-rel/bench/mapper/mapper_bench [rows] [rounds]

#include <fmt/format.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_packages.h"

namespace {

using skyvane::database::LogEntry;
using Clock = std::chrono::steady_clock;

// Holds one run's wall times in milliseconds: the whole per-row insert loop and the single
// read-back. Main pushes each half into its own vector and reports medians over the rounds.
struct Timing {
  double insertMs = 0;
  double selectMs = 0;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds the i-th row the same way for both paths, so each inserts identical data. For example, i
// = 5 gives timestamp 1700000000000005 µs and message "Setting up package-5 (5.0.5) ..." because 5
// % 7 = 5. The id 0 is not sent by the libpq path, which lets the column default assign it.
LogEntry entry(int i) {
  return LogEntry{0, skyvane::record::Time(std::chrono::microseconds(1700000000000000LL + i)),
                  fmt::format("Setting up package-{} ({}.0.{}) ...", i, i % 7, i), "bench-server"};
}

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "mapper_bench: {}\n", what);
  std::exit(1);
}

// Times rows separate Insert calls, then one Select of the whole table. Any failed insert, or a
// read-back count other than rows, ends the program, so a timing is only recorded for a complete
// load. The count check relies on main truncating the table before each run.
Timing viaMapper(skyvane::database::DbMap& map, const std::string& table, int rows) {
  Timing t;
  auto start = Clock::now();
  for (int i = 0; i < rows; ++i) {
    LogEntry e = entry(i);
    if (auto st = map.Insert(e); !st) die(st.error().Text());
  }
  t.insertMs = msSince(start);
  start = Clock::now();
  auto got = map.Select<LogEntry>(fmt::format("select * from \"{}\"", table));
  if (!got || static_cast<int>(got->size()) != rows) die("mapper select failed");
  t.selectMs = msSince(start);
  return t;
}

// Does the same work by hand: one parameterised insert per row, then one select decoded into
// LogEntry objects. The cost of building the objects is timed here just as it is on the mapper
// side.
Timing viaLibpq(PGconn* conn, const std::string& table, int rows) {
  Timing t;
  // The column list must match the table main created for LogEntry. "returning id" makes each
  // insert also send back the new key.
  const std::string insert = fmt::format(
      "insert into \"{}\" (\"id\",\"timestamp\",\"message\",\"server_id\") values "
      "(default,$1,$2,$3) returning \"id\"",
      table);
  auto start = Clock::now();
  for (int i = 0; i < rows; ++i) {
    LogEntry e = entry(i);
    const std::string ts = skyvane::pg::EncodeTime(e.timestamp);
    const char* values[] = {ts.c_str(), e.message.c_str(), e.serverId.c_str()};
    // Null type, length and format arrays make every parameter text with a server-inferred type,
    // and the final 0 asks for text results. The status checked is TUPLES_OK, not COMMAND_OK,
    // because of "returning".
    PGresult* r = PQexecParams(conn, insert.c_str(), 3, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) die(PQresultErrorMessage(r));
    // Parsing the returned id into e.id keeps reading the result inside the timed per-row work.
    e.id = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    PQclear(r);
  }
  t.insertMs = msSince(start);
  start = Clock::now();
  const std::string select =
      fmt::format("select id, timestamp, message, server_id from \"{}\"", table);
  PGresult* r = PQexecParams(conn, select.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) die(PQresultErrorMessage(r));
  std::vector<LogEntry> out(PQntuples(r));
  for (int i = 0; i < PQntuples(r); ++i) {
    out[i].id = std::strtoll(PQgetvalue(r, i, 0), nullptr, 10);
    if (!skyvane::pg::Decode(PQgetvalue(r, i, 1), out[i].timestamp)) die("bad timestamp");
    // Message and server_id are copied using PQgetlength rather than read up to a terminator.
    out[i].message.assign(PQgetvalue(r, i, 2), PQgetlength(r, i, 2));
    out[i].serverId.assign(PQgetvalue(r, i, 3), PQgetlength(r, i, 3));
  }
  PQclear(r);
  // This count check runs after PQclear but before the clock stops, so it is part of the select
  // time.
  if (static_cast<int>(out.size()) != rows) die("libpq select failed");
  t.selectMs = msSince(start);
  return t;
}

// Takes a copy and sorts it. With an even count this picks the upper middle: for 4 values, index
// 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("SKYVANE_BENCH_DATABASE_URL");
  if (!url) url = std::getenv("SKYVANE_TEST_DATABASE_URL");
  if (!url) die("set SKYVANE_BENCH_DATABASE_URL");
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  auto pool = skyvane::pg::Pool::Create(url);
  if (!pool) die(pool.error().Text());
  skyvane::database::DbMap map(*pool);
  // Putting the process id in the table name keeps concurrent runs from sharing a table.
  const std::string table = fmt::format("bench_log_entries_{}", getpid());
  if (!map.AddTableWithName<LogEntry>(table) || !map.CreateTables(true)) die("cannot create table");
  // A separate direct connection, outside the mapper's pool, that PQfinish closes when main
  // returns.
  std::unique_ptr<PGconn, decltype(&PQfinish)> raw(PQconnectdb(url), &PQfinish);
  if (PQstatus(raw.get()) != CONNECTION_OK) die(PQerrorMessage(raw.get()));

  std::vector<double> mi, ms, li, ls;
  for (int round = 0; round < rounds; ++round) {
    // Alternate the order so neither side always runs on a warmer table.
    for (bool mapperFirst : {round % 2 == 0, round % 2 != 0}) {
      // "restart identity" resets the id sequence, so each run starts on an empty table with ids
      // from 1. Round 0 runs the mapper and then libpq; round 1 runs libpq first.
      const std::string truncate = fmt::format("truncate \"{}\" restart identity", table);
      if (!map.Exec(truncate)) die("truncate failed");
      if (mapperFirst) {
        const Timing m = viaMapper(map, table, rows);
        mi.push_back(m.insertMs);
        ms.push_back(m.selectMs);
      } else {
        const Timing l = viaLibpq(raw.get(), table, rows);
        li.push_back(l.insertMs);
        ls.push_back(l.selectMs);
      }
    }
  }
  (void)map.Exec(fmt::format("drop table \"{}\"", table));

  fmt::print("rows={} rounds={} (median ms)\n", rows, rounds);
  fmt::print("insert  mapper {:9.1f}  libpq {:9.1f}  ratio {:.3f}\n", median(mi), median(li),
             median(mi) / median(li));
  fmt::print("select  mapper {:9.1f}  libpq {:9.1f}  ratio {:.3f}\n", median(ms), median(ls),
             median(ms) / median(ls));
  // The totals add the medians of each phase; they are not the median of per-round totals.
  const double m = median(mi) + median(ms), l = median(li) + median(ls);
  fmt::print("total   mapper {:9.1f}  libpq {:9.1f}  ratio {:.3f}\n", m, l, m / l);
  return 0;
}
