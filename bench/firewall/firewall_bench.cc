// Measures one global firewall rule edit pushed to a whole simulated fleet: the fleet enrols
// through the real enrolment route served by this process, every server is made a synchronised
// one with the firewall on, then the edit runs as the management endpoint runs it (store update,
// then the background pushes) and the clock stops when every satellite has answered its push.
// Threads and resident memory of this process are sampled while the pushes run.
//
//   firewall_bench --count 1000 --sim build/tools/satellite-sim/satellite-sim [--parallelism N]
//
// DATABASE_URL names a fresh database; REGISTRATION_KEY is handed to the simulator.

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/api/satellite/router.h"
#include "base/background/firewall_push.h"
#include "base/config/config.h"
#include "base/database/firewall.h"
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
  long parallelism = 0;  // 0: as the process sets it, four per pooled session
  std::string sim;
  std::string simLog = "satellite-sim.log";
};

Result<Args> parseArgs(int argc, char** argv) {
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i], value = argv[i + 1];
    if (name == "--count") {
      std::from_chars(value.data(), value.data() + value.size(), args.count);
    } else if (name == "--parallelism") {
      std::from_chars(value.data(), value.data() + value.size(), args.parallelism);
    } else if (name == "--sim") {
      args.sim = value;
    } else if (name == "--sim-log") {
      args.simLog = value;
    } else {
      return Fail(fmt::format("unknown flag {}", name));
    }
  }
  if (args.sim.empty() || args.count <= 0) {
    return Fail("usage: --count N --sim PATH [--parallelism N] [--sim-log F]");
  }
  return args;
}

// Samples the thread count until stopped and keeps the largest.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const long now = bench::ProcStatus("Threads:");
            if (now > peak_.load()) peak_.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  long Stop() {
    sampler_.request_stop();
    sampler_.join();
    return peak_.load();
  }

 private:
  std::atomic<long> peak_{0};
  std::jthread sampler_;
};

// The simulator logs this once every satellite has pulled its rules after enrolment; pulls still
// running would share the measurement.
bool waitForPulls(const std::string& simLog, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::ifstream in(simLog);
    for (std::string line; std::getline(in, line);) {
      if (line.find("Pulled firewall rules") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

int run(const Args& args) {
  auto config = config::Load(config::ProcessEnvironment());
  if (!config) return fmt::print(stderr, "{}\n", config.error().Text()), 1;
  auto database = database::SetupDatabase(true, config->database.url);
  if (!database) return fmt::print(stderr, "database: {}\n", database.error().Text()), 1;
  database::DbMap& db = *database->map;
  const auto sessions = static_cast<std::size_t>(database->pool->Config().maxConns);
  const std::size_t parallelism =
      args.parallelism > 0 ? static_cast<std::size_t>(args.parallelism) : sessions * 4;
  auto handles = bench::Handles::Open(*config, *database, {.firewallParallelism = parallelism});
  if (!handles) return fmt::print(stderr, "database url: {}\n", handles.error().Text()), 1;
  background::FirewallPush& push = (*handles)->Firewall();
  const base::Deps deps = (*handles)->Deps();
  http::Router router;
  api::satellite::SetupRoutes(router, deps);
  http::ServerOptions serverOptions;
  serverOptions.address = "127.0.0.1:0";
  http::Server server(serverOptions, router.AsHandler());
  if (auto started = server.Start(); !started) {
    return fmt::print(stderr, "listen: {}\n", started.error().Text()), 1;
  }

  const auto enrolStart = Clock::now();
  Result<bench::SimProcess> sim = bench::SimProcess::Start(
      args.sim,
      {"--count", std::to_string(args.count), "--port", "0", "--enroll-concurrency", "16",
       "--workers", "16", "--server", fmt::format("http://127.0.0.1:{}", server.Port())},
      args.simLog);
  if (!sim) return fmt::print(stderr, "{}\n", sim.error().Text()), 1;
  if (!bench::WaitForCount(db, "select count(*) from servers where is_online", args.count,
                           std::chrono::seconds(3600))) {
    return fmt::print(stderr, "enrolment did not finish; see {}\n", args.simLog), 1;
  }
  (*handles)->Sysinfo().Wait();
  const double enrolSeconds = bench::SecondsSince(enrolStart);
  if (!waitForPulls(args.simLog, std::chrono::seconds(600))) {
    return fmt::print(stderr, "the satellites did not pull their rules; see {}\n", args.simLog), 1;
  }
  if (!db.Exec("update servers set firewall_enabled = true, sync_firewall = true")) return 1;

  // The edit as the management endpoint runs it: two rules for one address, then the pushes.
  const std::vector<database::GlobalFirewallRule> rules = {
      {.to = "Anywhere", .from = "203.0.113.7", .action = "allow", .protocol = "tcp"},
      {.to = "Anywhere", .from = "203.0.113.7", .action = "allow", .protocol = "udp"}};
  const long threadsBefore = bench::ProcStatus("Threads:");
  const long rssBefore = bench::ProcStatus("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // peak resident size from here
  ThreadPeak threads;
  const auto editStart = Clock::now();
  if (auto st = database::UpdateGlobalRules(db, rules, {}); !st) {
    return fmt::print(stderr, "edit: {}\n", st.error().Text()), 1;
  }
  const double storedSeconds = bench::SecondsSince(editStart);
  if (auto st = push.UpdateGlobalFirewallRules(); !st) {
    return fmt::print(stderr, "push: {}\n", st.error().Text()), 1;
  }
  const double answeredSeconds = bench::SecondsSince(editStart);  // the endpoint answers 202 here
  push.Wait();
  const double pushedSeconds = bench::SecondsSince(editStart);
  const long peakThreads = threads.Stop();
  const long peakKiB = bench::ProcStatus("VmHWM:");
  const background::FirewallPushTally tally = push.Tally();

  fmt::print("satellites                          {}\n", args.count);
  fmt::print("enrolment (incl. first refresh)     {:.1f} s\n", enrolSeconds);
  fmt::print("push parallelism                    {}\n", parallelism);
  fmt::print("store edit (rules copied)           {:.3f} s\n", storedSeconds);
  fmt::print("answer (pushes queued)              {:.3f} s\n", answeredSeconds);
  fmt::print("every satellite has its rules       {:.3f} s\n", pushedSeconds);
  fmt::print("pushes succeeded / failed           {} / {}\n", tally.succeeded, tally.failed);
  fmt::print("threads before / peak               {} / {}\n", threadsBefore, peakThreads);
  fmt::print("resident memory before / peak       {} / {} MiB\n", rssBefore / 1024, peakKiB / 1024);
  return tally.succeeded == static_cast<uint64_t>(args.count) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  logging::Options quiet;
  quiet.level = logging::Level::Error;
  logging::SetupLogging(quiet);
  Result<Args> args = parseArgs(argc, argv);
  if (!args) return fmt::print(stderr, "{}\n", args.error().Text()), 2;
  return run(*args);
}
