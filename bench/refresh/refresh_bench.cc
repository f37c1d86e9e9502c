// Measures one system-information refresh of a whole simulated fleet: the fleet enrols through
// the real enrolment route served by this process, then RefreshSysinfo runs and the clock stops
// when every server's new data point is stored. PostgreSQL's own execution time for the
// statements of the refresh (pg_stat_statements) is the floor the wall time is compared with.
//
//   refresh_bench --count 1000 --sim build/tools/satellite-sim/satellite-sim --sim-log sim.log
//
// DATABASE_URL names a fresh database; REGISTRATION_KEY is handed to the simulator.

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/api/satellite/router.h"
#include "base/background/sysinfo.h"
#include "base/config/config.h"
#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "base/logging/logging.h"
#include "bench/support/handles.h"
#include "bench/support/measure.h"
#include "bench/support/sim_process.h"
#include "bench/support/statements.h"
#include "lib/env/env.h"
#include "lib/http/router.h"
#include "lib/http/server.h"

namespace {

using namespace skyvane;
using Clock = std::chrono::steady_clock;

struct Args {
  long count = 1000;
  std::string sim;
  std::string simLog = "satellite-sim.log";
};

Result<Args> parseArgs(int argc, char** argv) {
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i], value = argv[i + 1];
    if (name == "--count") {
      std::from_chars(value.data(), value.data() + value.size(), args.count);
    } else if (name == "--sim") {
      args.sim = value;
    } else if (name == "--sim-log") {
      args.simLog = value;
    } else {
      return Fail(fmt::format("unknown flag {}", name));
    }
  }
  if (args.sim.empty() || args.count <= 0) return Fail("usage: --count N --sim PATH [--sim-log F]");
  return args;
}

constexpr std::string_view Tag = bench::StatementTag;

int64_t scalar(database::DbMap& db, const std::string& sql) {
  return bench::Scalar(db, std::string(Tag) + sql);
}

// Polls until the query reaches target; false after the time limit.
bool waitFor(database::DbMap& db, const std::string& sql, int64_t target,
             std::chrono::seconds limit) {
  return bench::WaitForCount(db, std::string(Tag) + sql, target, limit);
}

// The pool's size as the process sets it: pool_max_conns in DATABASE_URL, else max(4, cores).
long poolConnections() {
  const std::string url = env::Get("DATABASE_URL");
  const auto at = url.find("pool_max_conns=");
  if (at != std::string::npos) return std::strtol(url.c_str() + at + 15, nullptr, 10);
  return std::max(4L, static_cast<long>(std::thread::hardware_concurrency()));
}

constexpr const char* DataPointCount = "select count(*) from data_point";

int run(const Args& args) {
  auto config = config::Load(config::ProcessEnvironment());
  if (!config) {
    fmt::print(stderr, "{}\n", config.error().Text());
    return 1;
  }
  auto database = database::SetupDatabase(true, config->database.url);
  if (!database) {
    fmt::print(stderr, "database: {}\n", database.error().Text());
    return 1;
  }
  database::DbMap& db = *database->map;
  // The refresh as the process runs it: its parallelism from the pool's size.
  auto handles = bench::Handles::Open(*config, *database);
  if (!handles) {
    fmt::print(stderr, "database url: {}\n", handles.error().Text());
    return 1;
  }
  background::SysinfoRefresh& sysinfo = (*handles)->Sysinfo();
  const base::Deps deps = (*handles)->Deps();
  http::Router router;
  api::satellite::SetupRoutes(router, deps);
  http::ServerOptions serverOptions;
  serverOptions.address = "127.0.0.1:0";
  http::Server server(serverOptions, router.AsHandler());
  if (auto started = server.Start(); !started) {
    fmt::print(stderr, "listen: {}\n", started.error().Text());
    return 1;
  }

  // Enrolment: the simulator calls the enrolment route, which refreshes each new server once.
  const auto enrolStart = Clock::now();
  Result<bench::SimProcess> sim = bench::SimProcess::Start(
      args.sim,
      {"--count", std::to_string(args.count), "--port", "0", "--enroll-concurrency", "16", "--hot",
       "0", "--server", fmt::format("http://127.0.0.1:{}", server.Port())},
      args.simLog);
  if (!sim) {
    fmt::print(stderr, "{}\n", sim.error().Text());
    return 1;
  }
  if (!waitFor(db, "select count(*) from servers where is_online", args.count,
               std::chrono::seconds(3600))) {
    fmt::print(stderr, "enrolment did not finish; see {}\n", args.simLog);
    return 1;
  }
  sysinfo.Wait();
  const double enrolSeconds = bench::SecondsSince(enrolStart);

  // The refresh alone.
  if (!db.Exec(std::string(Tag) + "select pg_stat_statements_reset()")) {
    fmt::print(stderr, "pg_stat_statements is not loaded\n");
    return 1;
  }
  const int64_t pointsBefore = scalar(db, DataPointCount);
  const long rssBefore = bench::ProcStatus("VmRSS:");
  bench::ResetPeakMemory();
  const auto refreshStart = Clock::now();
  sysinfo.RefreshAll();
  const bool stored =
      waitFor(db, DataPointCount, pointsBefore + args.count, std::chrono::seconds(3600));
  const double storedSeconds = bench::SecondsSince(refreshStart);
  sysinfo.Wait();
  const double doneSeconds = bench::SecondsSince(refreshStart);
  const long peakKiB = bench::ProcStatus("VmHWM:");
  if (!stored) {
    fmt::print(stderr, "not every data point was stored\n");
    return 1;
  }

  Result<bench::StatementTotals> totals = bench::ReadStatementTotals(db, 8);
  if (!totals) {
    fmt::print(stderr, "statistics: {}\n", totals.error().Text());
    return 1;
  }
  const long pool = poolConnections();
  fmt::print("satellites                    {}\n", args.count);
  fmt::print("enrolment (incl. first refresh) {:.2f} s\n", enrolSeconds);
  fmt::print("refresh: all data points stored {:.3f} s\n", storedSeconds);
  fmt::print("refresh: all tasks ended        {:.3f} s\n", doneSeconds);
  fmt::print("resident memory before / peak   {} / {} MiB\n", rssBefore / 1024, peakKiB / 1024);
  fmt::print("statements / rows written       {} / {}\n", totals->calls, totals->rowsWritten);
  fmt::print("PostgreSQL execution time       {:.1f} ms (sum over all sessions)\n",
             totals->executionMs);
  fmt::print("ratio wall / PostgreSQL sum     {:.2f}\n",
             storedSeconds * 1000 / totals->executionMs);
  fmt::print("ratio wall / (sum / {} conns)    {:.2f}\n", pool,
             storedSeconds * 1000 / (totals->executionMs / static_cast<double>(pool)));
  fmt::print("costliest statements:\n");
  for (const std::string& line : totals->top) fmt::print("{}\n", line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  logging::Options quiet;
  quiet.level = logging::Level::Error;  // one line per server would drown the figures
  logging::SetupLogging(quiet);
  Result<Args> args = parseArgs(argc, argv);
  if (!args) {
    fmt::print(stderr, "{}\n", args.error().Text());
    return 2;
  }
  return run(*args);
}
