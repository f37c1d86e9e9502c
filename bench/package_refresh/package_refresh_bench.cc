// Measures the hourly package refresh of a whole simulated fleet: the fleet enrols through the
// real enrolment route served by this process (each enrolment loads the first inventory), then
// the clock runs over PackageRefresh::RefreshAll until every server's refresh has ended.
// Reports wall time and the process's peak resident size during the refresh.
//
//   package_refresh_bench --count 1000 --packages 1000 --parallelism 32
//     --sim build/tools/satellite-sim/satellite-sim --sim-log sim.log
//
// DATABASE_URL names a fresh database; REGISTRATION_KEY is handed to the simulator.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "base/api/satellite/router.h"
#include "base/background/packages.h"
#include "base/background/sysinfo.h"
#include "base/config/config.h"
#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "base/logging/logging.h"
#include "bench/support/sim_process.h"
#include "bench/support/handles.h"
#include "bench/support/measure.h"
#include "lib/http/router.h"
#include "lib/http/server.h"

namespace {

using namespace skyvane;
using Clock = std::chrono::steady_clock;

struct Args {
  long count = 1000;
  long packages = 1000;
  long parallelism = 32;
  std::string sim;
  std::string simLog = "satellite-sim.log";
};

Result<Args> parseArgs(int argc, char** argv) {
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i], value = argv[i + 1];
    auto number = [&](long& out) {
      std::from_chars(value.data(), value.data() + value.size(), out);
    };
    if (name == "--count") {
      number(args.count);
    } else if (name == "--packages") {
      number(args.packages);
    } else if (name == "--parallelism") {
      number(args.parallelism);
    } else if (name == "--sim") {
      args.sim = value;
    } else if (name == "--sim-log") {
      args.simLog = value;
    } else {
      return Fail(fmt::format("unknown flag {}", name));
    }
  }
  if (args.sim.empty() || args.count <= 0 || args.parallelism <= 0) {
    return Fail("usage: --count N --packages N --parallelism N --sim PATH [--sim-log F]");
  }
  return args;
}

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
  // The hourly job as the process runs it; notices are counted, mails fail at once (no server).
  auto handles = bench::Handles::Open(
      *config, *database, {.packageParallelism = static_cast<std::size_t>(args.parallelism)});
  if (!handles) {
    fmt::print(stderr, "database url: {}\n", handles.error().Text());
    return 1;
  }
  background::SysinfoRefresh& sysinfo = (*handles)->Sysinfo();
  background::PackageRefresh& refresh = (*handles)->Packages();
  bench::CountingNotifier& notifier = (*handles)->Notifier();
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

  const auto enrolStart = Clock::now();
  Result<bench::SimProcess> sim = bench::SimProcess::Start(
      args.sim,
      {"--count", std::to_string(args.count), "--packages", std::to_string(args.packages), "--port",
       "0", "--enroll-concurrency", "16",
       // Each real satellite answers on its own; the simulator's threads must not be what
       // the refresh waits for (a paced update holds one for its 1.5 s).
       "--workers", std::to_string(std::max(64L, 4 * args.parallelism)), "--server",
       fmt::format("http://127.0.0.1:{}", server.Port())},
      args.simLog);
  if (!sim) {
    fmt::print(stderr, "{}\n", sim.error().Text());
    return 1;
  }
  if (!bench::WaitForCount(db, "select count(*) from servers where is_online", args.count,
                           std::chrono::seconds(3600))) {
    fmt::print(stderr, "enrolment did not finish; see {}\n", args.simLog);
    return 1;
  }
  sysinfo.Wait();
  refresh.Wait();  // the first inventory of every server, loaded after its enrolment
  const double enrolSeconds = bench::SecondsSince(enrolStart);
  const int64_t rows = bench::Scalar(db, "select count(*) from packages");

  const long rssBefore = bench::ProcStatus("VmRSS:");
  bench::ResetPeakMemory();
  const long noticesBefore = notifier.Sent();
  const auto start = Clock::now();
  refresh.RefreshAll();
  refresh.Wait();
  const double seconds = bench::SecondsSince(start);
  const long peakKiB = bench::ProcStatus("VmHWM:");

  fmt::print("satellites / packages each        {} / {}\n", args.count, args.packages);
  fmt::print("package rows stored               {}\n", rows);
  fmt::print("enrolment incl. first inventories {:.1f} s\n", enrolSeconds);
  fmt::print("hourly refresh, parallelism {:<5} {:.2f} s ({:.1f} servers/s)\n", args.parallelism,
             seconds, static_cast<double>(args.count) / seconds);
  fmt::print("notices sent by the refresh       {}\n", notifier.Sent() - noticesBefore);
  fmt::print("resident memory before / peak     {} / {} MiB\n", rssBefore / 1024, peakKiB / 1024);
  fmt::print("10,000 servers at this rate       {:.0f} s of the hour's 3,600 s\n",
             seconds * 10'000 / static_cast<double>(args.count));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  logging::Options quiet;
  quiet.level = getenv("BENCH_LOG_INFO") ? logging::Level::Info : logging::Level::Error;  // one line per server would drown the figures
  logging::SetupLogging(quiet);
  Result<Args> args = parseArgs(argc, argv);
  if (!args) {
    fmt::print(stderr, "{}\n", args.error().Text());
    return 2;
  }
  return run(*args);
}
