// The fleet at scale, in one run: N simulated satellites enrol through the real routes served by
// this process, then each job of a full refresh runs alone and both together, the hourly package
// refresh runs with 1,000 packages each, and the server list answers under load. Each phase
// reports its wall time, the CPU time of this process and of PostgreSQL, the peak resident size
// and threads of this process, PostgreSQL's busy sessions, the WAL written and PostgreSQL's own
// execution time for the phase's statements (pg_stat_statements), the floor the wall time is
// compared with.
//
//   scale_bench --count 10000 --sim build-bench/tools/satellite-sim/satellite-sim
//               --open-loop build-bench/bench/packages/open_loop --logs DIR
//
// DATABASE_URL names a fresh database with pg_stat_statements; REGISTRATION_KEY is handed to the
// simulator; the OpenID Connect settings name any provider (the list is read with a device
// token).

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator.h"
#include "base/api/router.h"
#include "base/config/config.h"
#include "base/database/datapoint_days.h"
#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "base/logging/logging.h"
#include "bench/scale/phases.h"
#include "bench/scale/sampler.h"
#include "bench/support/handles.h"
#include "bench/support/measure.h"
#include "bench/support/sim_process.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "lib/pg/conninfo.h"

namespace {

using namespace skyvane;
using namespace skyvane::bench;

Result<ScaleArgs> parseArgs(int argc, char** argv) {
  ScaleArgs args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i], value = argv[i + 1];
    auto number = [&](long& out) {
      std::from_chars(value.data(), value.data() + value.size(), out);
    };
    if (name == "--count") {
      number(args.count);
    } else if (name == "--packages") {
      number(args.packages);
    } else if (name == "--hourly-packages") {
      number(args.hourlyPackages);
    } else if (name == "--list-rate") {
      number(args.listRate);
    } else if (name == "--sim-port") {
      number(args.simPort);
    } else if (name == "--enrolment-only") {
      args.enrolmentOnly = value == "yes";
    } else if (name == "--refreshes-only") {
      args.refreshesOnly = value == "yes";
    } else if (name == "--sim") {
      args.sim = value;
    } else if (name == "--open-loop") {
      args.openLoop = value;
    } else if (name == "--logs") {
      args.logs = value;
    } else {
      return Fail(fmt::format("unknown flag {}", name));
    }
  }
  if (args.sim.empty() || args.openLoop.empty() || args.count <= 0) {
    return Fail(
        "usage: --count N --sim PATH --open-loop PATH [--logs DIR] [--packages N] "
        "[--hourly-packages N] [--list-rate N] [--sim-port N] [--enrolment-only yes] "
        "[--refreshes-only yes]");
  }
  return args;
}

int run(const ScaleArgs& args) {
  auto config = config::Load(config::ProcessEnvironment());
  if (!config) return Report(config.error());
  auto database = database::SetupDatabase(true, config->database.url);
  if (!database) return Report(database.error());
  // As the process does at start: the data points' days from today on.
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  if (auto days = database::CreateDataPointDays(*database->map, now); !days) {
    return Report(days.error());
  }
  auto conn = pg::ParseConnString(config->database.url);
  if (!conn) return Report(conn.error());
  auto sampler = Sampler::Start(conn->params);
  if (!sampler) return Report(sampler.error());
  auto handles = bench::Handles::Open(*config, *database);
  if (!handles) return Report(handles.error());

  // The routes keep a reference to the dependencies: they live as long as the server.
  const base::Deps deps = (*handles)->Deps();
  http::Router router;
  if (auto routes = api::SetupApiRouter(router, deps); !routes) {
    return Report(routes.error());
  }
  http::ServerOptions serverOptions;
  serverOptions.address = "127.0.0.1:0";
  http::Server server(serverOptions, router.AsHandler());
  if (auto started = server.Start(); !started) return Report(started.error());

  Fleet fleet{.args = args,
              .db = *database->map,
              .handles = **handles,
              .sampler = **sampler,
              .url = fmt::format("http://127.0.0.1:{}", server.Port())};
  fmt::print("satellites {}, {} packages each; database pool of {} sessions\n", args.count,
             args.packages, conn->pool.maxConns);
  fmt::print("idle before enrolment: resident {} MiB, {} threads\n\n", ProcStatus("VmRSS:") / 1024,
             ProcStatus("Threads:"));
  return RunPhases(fleet);
}

}  // namespace

int main(int argc, char** argv) {
  // As the server does, so that its memory figures are the server's.
  base::LimitAllocatorRetention();
  logging::Options quiet;
  quiet.level = logging::Level::Error;  // one line per server would drown the figures
  logging::SetupLogging(quiet);
  Result<ScaleArgs> args = parseArgs(argc, argv);
  if (!args) {
    fmt::print(stderr, "{}\n", args.error().Text());
    return 2;
  }
  return run(*args);
}
