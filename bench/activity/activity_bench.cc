// What the activity trail costs: (1) recording, as the time one database action takes with and
// without its entry in the same transaction, and the time to hand an entry to the writer queue;
// (2) listing with a filter over a filled table (1,000,000 entries by default, over twelve
// months of partitions), as the API's page of 100 newest-first entries, first pages and pages
// deep in by cursor.
//
//   SKYVANE_BENCH_DATABASE_URL=postgres://... build-rel/bench/activity/activity_bench [entries]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/activity/partitions.h"
#include "base/activity/recorder.h"
#include "base/activity/store.h"
#include "base/database/migrate.h"

namespace {

using namespace skyvane;
using Clock = std::chrono::steady_clock;

// Every failure in the bench ends the run here with status 1, so no figure is ever printed from a
// run that went partly wrong.
[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "activity_bench: {}\n", what);
  std::exit(1);
}

// Unwraps a Result or dies with the label and the error text; the overload below does the same for
// a Status that carries no value.
template <class T>
T check(Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().Text());
  return std::move(*r);
}

void check(const Status& st, const char* what) {
  if (!st) die(std::string(what) + ": " + st.error().Text());
}

struct Figures {
  double p50 = 0, p99 = 0, mean = 0;
};

// Times each call of `once` on its own with the steady clock, passing the round index from 0, then
// sorts the milliseconds to read the percentiles by position.
Figures timed(int rounds, const std::function<void(int)>& once) {
  std::vector<double> ms;
  ms.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    once(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  // With 3000 rounds, p50 is ms[1500] and p99 is ms[min(2999, 2970)] = ms[2970]; the min keeps the
  // index inside the vector when rounds is small, e.g. 1 round gives index 0 for both.
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], sum / ms.size()};
}

void print(const std::string& what, const Figures& f) {
  fmt::print("{:<58} p50 {:7.3f} ms  p99 {:7.3f} ms  mean {:7.3f} ms\n", what, f.p50, f.p99,
             f.mean);
}

// The server id cycles through bench-0 to bench-99, the same hundred machines that recording
// inserts into servers.
activity::Entry sampleEntry(int i) {
  activity::Entry e;
  e.actor = {activity::ActorOperator, "sub-42", "Ada Operator"};
  e.action = "autoupdate.enable";
  e.serverId = fmt::format("bench-{}", i % 100);
  e.params = {{"serverName", "web"}, {"billingPeriod", 12}};
  e.requestId = "7f7a1b2c-3d4e-4f50-8a9b-0c1d2e3f4a5b";
  return e;
}

void recording(database::DbMap& db) {
  // Creates the hundred servers that the timed updates touch; "on conflict do nothing" lets a
  // second run against the same database go on without failing.
  check(db.Exec("insert into servers (machine_id, communication_host, communication_port, "
                "communication_token, hoster) select 'bench-' || i, 'h', 1, 't', 'x' "
                "from generate_series(0, 99) i on conflict do nothing"),
        "servers");
  const int rounds = 3000;
  // Alternating true and false by parity means each update writes a different value than the last
  // one did for that row.
  auto write = [&](dbmap::SqlExecutor& tx, int i) {
    check(tx.Exec("update servers set auto_update = $1 where machine_id = $2", i % 2 == 0,
                  fmt::format("bench-{}", i % 100)),
          "update");
  };
  print("action alone (update in a transaction)", timed(rounds, [&](int i) {
          auto tx = check(db.Begin(), "begin");
          write(tx, i);
          check(tx.Commit(), "commit");
        }));
  // The gap between this line and the one above is what recording the entry inside the caller's
  // transaction costs.
  print("action with its entry in the same transaction", timed(rounds, [&](int i) {
          auto tx = check(db.Begin(), "begin");
          write(tx, i);
          check(activity::Record(tx, sampleEntry(i)), "record");
          check(tx.Commit(), "commit");
        }));
  // Only the Submit call sits inside the timed lambda; Flush comes after the figure is printed, so
  // the writer's own work stays out of it.
  activity::Recorder recorder(db, {.capacity = 100000});
  print("hand an entry to the writer queue (Submit)",
        timed(rounds, [&](int i) { recorder.Submit(sampleEntry(i)); }));
  recorder.Flush();
}

void fill(database::DbMap& db, int entries) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  // Partitions for the current month and each of the twelve before it, so rows spread over the
  // last 365 days have a partition to land in.
  for (int month = 12; month >= 0; --month) {
    check(activity::CreatePartitions(db, now - std::chrono::months(month)), "partitions");
  }
  fmt::print("filling {} entries ...\n", entries);
  const auto start = Clock::now();
  // Spread over the last 365 days: 1,000 servers, 200 actors, 36 actions. In batches, each
  // within the pool's statement limit.
  constexpr int batch = 100000;
  // With 1,000,000 entries the ranges are 1–100000, 100001–200000 and so on up to 900001–1000000,
  // ten statements; with 250,000 the last range is 200001–250000.
  for (int first = 1; first <= entries; first += batch) {
    check(db.Exec(fmt::format(
              "insert into activity (at, actor_kind, actor_id, actor_name, action, server_id, "
              "params, outcome, error, request_id) "
              "select now() - (random() * interval '365 days'), 'operator', 'sub-' || (i % 200), "
              "'Operator ' || (i % 200), 'action.' || (i % 36), "
              "case when i % 50 = 0 then null else 'server-' || (i % 1000) end, "
              "jsonb_build_object('n', i), case when i % 20 = 0 then 'error' else 'success' end, "
              "'', md5(i::text) from generate_series({}, {}) i",
              first, std::min(entries, first + batch - 1))),
          "fill");
  }
  // Refreshes the planner's statistics after the bulk insert, so the listing runs below are
  // planned against the filled table.
  check(db.Exec("analyze activity"), "analyze");
  fmt::print("filled in {:.1f} s\n", std::chrono::duration<double>(Clock::now() - start).count());
}

void listing(database::DbMap& db) {
  // A fixed seed makes every run ask for the same sequence of servers, actors and actions.
  std::mt19937 random(7);
  const int rounds = 300;
  // A deep page is fetched only when the first page came back full; a short first page means
  // nothing follows, and then only the first query counts.
  auto page = [&](activity::Filter f, bool deep) {
    f.limit = 100;
    auto first = check(activity::List(db, f), "list");
    if (deep && first.size() == 100) {
      f.after = activity::Cursor{first.back().at, first.back().id};
      check(activity::List(db, f), "list deep");
    }
  };
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  print("no filter, first page", timed(rounds, [&](int) { page({}, false); }));
  print("server, first page", timed(rounds, [&](int) {
          page({.serverId = fmt::format("server-{}", random() % 1000)}, false);
        }));
  print("server, first and second page", timed(rounds, [&](int) {
          page({.serverId = fmt::format("server-{}", random() % 1000)}, true);
        }));
  print("actor name, first page", timed(rounds, [&](int) {
          page({.actor = fmt::format("Operator {}", random() % 200)}, false);
        }));
  print("action, first page", timed(rounds, [&](int) {
          page({.action = fmt::format("action.{}", random() % 36)}, false);
        }));
  print("fleet entries, first page",
        timed(rounds, [&](int) { page({.serverId = "fleet"}, false); }));
  // A 30-day window at the oldest end of the fill's 365-day spread.
  print("server and 30 days a year ago", timed(rounds, [&](int) {
          activity::Filter f{.serverId = fmt::format("server-{}", random() % 1000)};
          f.from = now - std::chrono::days(365);
          f.to = now - std::chrono::days(335);
          page(f, false);
        }));
  print("action and server and actor (rare match)", timed(rounds, [&](int) {
          page({.serverId = fmt::format("server-{}", random() % 1000),
                .actor = fmt::format("Operator {}", random() % 200),
                .action = fmt::format("action.{}", random() % 36)},
               false);
        }));
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("SKYVANE_BENCH_DATABASE_URL");
  if (url == nullptr) die("SKYVANE_BENCH_DATABASE_URL is not set");
  const int entries = argc > 1 ? std::atoi(argv[1]) : 1000000;
  auto database = check(database::SetupDatabase(true, url, {}), "database");
  database::DbMap& db = *database.map;
  recording(db);
  // Drops the entries that recording wrote, so listing runs only over the rows that fill inserts.
  check(db.Exec("truncate activity"), "truncate");
  fill(db, entries);
  listing(db);
  return 0;
}
