/*
 * Runs the fleet benchmark's phases and prints one markdown table row for each. Each phase is a
 * Phase object. Constructing it resets pg_stat_statements, notes the WAL position and takes a
 * sampler sample. End takes a second sample and prints the span's wall time, statement totals,
 * CPU, WAL growth, peaks and busy sessions. RunPhases fixes the order: enrolment through the
 * simulator, then the first inventories and the refreshes alone and together. The enrolment
 * simulator is then reset and restarted on the same port with longer package lists for the hourly
 * refreshes, followed by the server list under load.
 */
#include "bench/scale/phases.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "bench/support/measure.h"
#include "bench/support/sim_process.h"
#include "bench/support/statements.h"

namespace skyvane::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view Tag = StatementTag;

// Prefixes the statement with Tag before Scalar runs it and returns its single value.
std::int64_t scalar(database::DbMap& db, std::string_view sql) {
  return Scalar(db, fmt::format("{}{}", Tag, sql));
}

// The current WAL position as a byte count from '0/0', so the difference of two readings is the
// bytes written between them.
std::int64_t walPosition(database::DbMap& db) {
  return scalar(db, "select pg_wal_lsn_diff(pg_current_wal_lsn(), '0/0')::bigint");
}

// One phase: its clock, samples, statements and WAL from Begin to End.
class Phase {
 public:
  // Resetting the statistics first makes End's totals cover only this phase. A failed reset is
  // ignored and End falls back to default totals.
  Phase(Fleet& fleet, std::string name) : fleet_(fleet), name_(std::move(name)) {
    (void)fleet_.db.Exec(fmt::format("{}select pg_stat_statements_reset()", Tag));
    wal_ = walPosition(fleet_.db);
    start_ = fleet_.sampler.Now();
  }

  // Prints the phase's row and writes its costliest statements to the logs.
  void End() {
    // Now also stores this sample, so Span's inclusive range sees both the start and end samples.
    const Sample end = fleet_.sampler.Now();
    const SpanFigures f = fleet_.sampler.Span(start_, end);
    const StatementTotals statements =
        ReadStatementTotals(fleet_.db, 10).value_or(StatementTotals{});
    // Decimal megabytes. For example, 50,000,000 bytes over 10,000 servers gives 50 MB and 50 *
    // 1000 / 10000 = 5.0 KB per server.
    const double walMB = static_cast<double>(walPosition(fleet_.db) - wal_) / 1e6;
    const double perServerKB = walMB * 1000 / static_cast<double>(fleet_.args.count);
    // Columns follow printHeader's order; peak RSS goes from KiB to MiB by integer division.
    fmt::print(
        "| {} | {:.1f} s | {:.1f} s ({} statements) | {:.1f} s | {:.1f} s | {:.0f} MB ({:.1f} KB "
        "per server) | {} MiB / {} | {:.1f} / {} |\n",
        name_, f.seconds, statements.executionMs / 1000, statements.calls, f.postgresCpuSeconds,
        f.processCpuSeconds, walMB, perServerKB, f.peakRssKiB / 1024, f.peakThreads,
        f.meanBusySessions, f.peakBusySessions);
    // One file per phase in the logs directory, named by slug, holding the costliest statements
    // one per line.
    std::ofstream out(fmt::format("{}/statements-{}.txt", fleet_.args.logs, slug()));
    for (const std::string& line : statements.top) out << line << '\n';
    // Flushes so each row shows as soon as its phase ends, even when stdout is buffered.
    std::fflush(stdout);
  }

  const Sample& Start() const { return start_; }

 private:
  // Every character that is not a letter or digit becomes '-', so "enrolment of 10000 (500
  // packages each)" becomes "enrolment-of-10000--500-packages-each-".
  std::string slug() const {
    std::string s;
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    for (char c : name_) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return s;
  }

  // Held by reference: the Fleet must outlive the phase.
  Fleet& fleet_;
  std::string name_;
  std::int64_t wal_ = 0;
  Sample start_;
};

void printHeader() {
  fmt::print(
      "| Phase | Wall | PostgreSQL statements (sum over sessions) | PostgreSQL CPU | Server CPU | "
      "WAL | Server peak RSS / threads | Busy sessions mean / peak |\n"
      "|---|---|---|---|---|---|---|---|\n");
}

// enrol picks the enrolment flags; otherwise --no-enroll makes the simulator answer for servers
// already stored.
std::vector<std::string> simArgs(const Fleet& fleet, long packages, bool enrol) {
  std::vector<std::string> args{"--count", std::to_string(fleet.args.count), "--packages",
                                std::to_string(packages), "--port",
                                std::to_string(fleet.args.simPort), "--hot", "0",
                                // Each real satellite answers on its own: the simulator's
                                // threads must not be what the refresh waits for.
                                "--workers", "64", "--server", fleet.url};
  if (enrol) {
    args.insert(args.end(), {"--enroll-concurrency", "16"});
  } else {
    args.push_back("--no-enroll");
  }
  return args;
}

// The simulator answers once its first satellite accepts a connection.
bool waitForSimulator(long port) {
  // Up to 600 attempts 100 ms apart, about a minute, with a fresh socket for each attempt.
  for (int attempt = 0; attempt < 600; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    if (open) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Seconds and CPU per enrolment over the `width` enrolments before each mark: whether the
// 10,000th costs what the 1,000th did.
void printEnrolmentCosts(const std::vector<Sample>& samples, long count) {
  // A quarter of the count, capped at 250: 10,000 gives 250, 400 gives 100.
  const std::int64_t width = std::min<std::int64_t>(250, count / 4);
  fmt::print(
      "\n| Enrolments | Wall per enrolment | PostgreSQL CPU per enrolment | Server CPU per "
      "enrolment |\n|---|---|---|---|\n");
  // Marks above count are skipped; breaking at the first mark equal to count keeps count 1000 to
  // one row, not two.
  for (std::int64_t mark : {1000L, 2500L, 5000L, 7500L, 10000L, count}) {
    if (mark > count) continue;
    const Sample* from = nullptr;
    const Sample* to = nullptr;
    // Samples are appended in time order and the server count only grows here, so these are the
    // first samples to reach mark - width and mark.
    for (const Sample& s : samples) {
      if (from == nullptr && s.servers >= mark - width) from = &s;
      if (to == nullptr && s.servers >= mark) to = &s;
    }
    // Skips marks no sample reached, and spans with no enrolment between them, which would divide
    // by zero.
    if (from == nullptr || to == nullptr || to->servers <= from->servers) continue;
    // The real number of enrolments between the two samples: from 752 to 1004 servers over 25.2 s
    // gives n = 252 and 100.0 ms each.
    const double n = static_cast<double>(to->servers - from->servers);
    fmt::print("| {} to {} | {:.1f} ms | {:.1f} ms | {:.1f} ms |\n", from->servers, to->servers,
               std::chrono::duration<double, std::milli>(to->at - from->at).count() / n,
               (to->postgresCpuSeconds - from->postgresCpuSeconds) * 1000 / n,
               (to->processCpuSeconds - from->processCpuSeconds) * 1000 / n);
    if (mark == count) break;
  }
  fmt::print("\n");
}

// Until every satellite is online; false when the simulator ends first or after three hours.
bool waitForEnrolment(Fleet& fleet, SimProcess& sim) {
  const auto deadline = Clock::now() + std::chrono::hours(3);
  const std::string online = fmt::format("{}select count(*) from servers where is_online", Tag);
  while (Clock::now() < deadline && sim.Running()) {
    // online already carries Tag, so Scalar is called directly rather than through scalar.
    if (Scalar(fleet.db, online) >= fleet.args.count) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

std::optional<SimProcess> enrol(Fleet& fleet) {
  const ScaleArgs& args = fleet.args;
  // Enrolment is the first row of the full run, so the header is printed here.
  printHeader();
  Phase phase(fleet, fmt::format("enrolment of {} ({} packages each)", args.count, args.packages));
  auto sim = SimProcess::Start(args.sim, simArgs(fleet, args.packages, true),
                               args.logs + "/sim-enrol.log");
  if (!sim) {
    Report(sim.error());
    return std::nullopt;
  }
  if (!waitForEnrolment(fleet, *sim)) {
    fmt::print(stderr, "enrolment did not finish; see {}/sim-enrol.log\n", args.logs);
    return std::nullopt;
  }
  // Waits for the system-information job to go idle so its work lands in this row.
  fleet.handles.Sysinfo().Wait();
  phase.End();
  // Hands the still-running simulator to the later phases.
  return std::move(*sim);
}

// Each enrolment queues its server's first inventory, which goes on after the answer; the
// phase is the tail that is left when the last server has enrolled.
void firstInventories(Fleet& fleet) {
  Phase phase(fleet, "first package inventories still running after the last enrolment");
  fleet.handles.Packages().Wait();
  phase.End();
}

void sysinfoAlone(Fleet& fleet) {
  Phase phase(fleet, "system-information refresh alone");
  fleet.handles.Sysinfo().RefreshAll();
  fleet.handles.Sysinfo().Wait();
  phase.End();
}

void packagesAlone(Fleet& fleet, std::string name) {
  Phase phase(fleet, std::move(name));
  fleet.handles.Packages().RefreshAll();
  fleet.handles.Packages().Wait();
  phase.End();
}

// Both jobs as the process starts them; each one's own end is printed below the row.
void bothTogether(Fleet& fleet) {
  Phase phase(fleet, "both refreshes together");
  const auto start = Clock::now();
  // Both jobs start before either is waited on.
  fleet.handles.Sysinfo().RefreshAll();
  fleet.handles.Packages().RefreshAll();
  double sysinfoSeconds = 0;
  // Waits for the system information on its own thread while this one waits for the packages, so
  // each end gets its own time; join makes sysinfoSeconds readable afterwards.
  std::thread sysinfo([&] {
    fleet.handles.Sysinfo().Wait();
    sysinfoSeconds = SecondsSince(start);
  });
  fleet.handles.Packages().Wait();
  const double packageSeconds = SecondsSince(start);
  sysinfo.join();
  phase.End();
  // The trailing bars fill the table's remaining columns.
  fmt::print("|   (system information done after {:.1f} s, packages after {:.1f} s) |||||||\n",
             sysinfoSeconds, packageSeconds);
}

// As consoles and phones ask for it: compressed.
void listUnderLoad(Fleet& fleet) {
  // A random hex token is stored so the load's requests can send it as a bearer token; the
  // insert's result is ignored.
  const std::string token = fmt::format("bench-{:x}", std::random_device{}());
  (void)fleet.db.Exec("insert into navari_token (token, device_name) values ($1, 'bench')", token);
  const std::string log = fleet.args.logs + "/list-under-load.log";
  Phase phase(fleet, fmt::format("server list with counters, {}/s for 20 s", fleet.args.listRate));
  auto load = SimProcess::Start(
      fleet.args.openLoop,
      {fleet.url + "/api/management/server?with-stats", std::to_string(fleet.args.listRate), "20",
       "32", "Authorization: Bearer " + token, "Accept-Encoding: gzip"},
      log);
  if (!load) {
    Report(load.error());
    return;
  }
  while (load->Running()) std::this_thread::sleep_for(100ms);
  phase.End();
  std::ifstream in(log);
  // The load program's log lines are appended as rows under the phase.
  for (std::string line; std::getline(in, line);) fmt::print("|   {} |||||||\n", line);
}

}  // namespace

// Always returns 1, so callers can return its result as the exit code.
int Report(const Error& error) {
  fmt::print(stderr, "{}\n", error.Text());
  return 1;
}

// The same satellites, already enrolled, answering again.
std::optional<SimProcess> restartSimulator(Fleet& fleet, long packages, const char* log) {
  // Uses the same simPort without enrolling, then waits until it accepts connections.
  auto sim = SimProcess::Start(fleet.args.sim, simArgs(fleet, packages, false),
                               fleet.args.logs + "/" + log);
  if (!sim) {
    Report(sim.error());
    return std::nullopt;
  }
  if (!waitForSimulator(fleet.args.simPort)) {
    Report(Error("the simulator did not start"));
    return std::nullopt;
  }
  return std::move(*sim);
}

void printIdleMemory() {
  // Waits 5 s before reading resident size and threads.
  std::this_thread::sleep_for(5s);
  fmt::print("idle after the run: resident {} MiB, {} threads\n", ProcStatus("VmRSS:") / 1024,
             ProcStatus("Threads:"));
  // How much of it is memory the allocator keeps after it was freed.
  malloc_trim(0);
  fmt::print("idle after malloc_trim: resident {} MiB\n", ProcStatus("VmRSS:") / 1024);
}

// Used when the fleet is already stored: no enrolment, inventories or package-only phases.
int runRefreshesOnly(Fleet& fleet) {
  auto sim = restartSimulator(fleet, fleet.args.packages, "sim-refreshes.log");
  if (!sim) return 1;
  printHeader();
  sysinfoAlone(fleet);
  bothTogether(fleet);
  listUnderLoad(fleet);
  printIdleMemory();
  return 0;
}

int RunPhases(Fleet& fleet) {
  if (fleet.args.refreshesOnly) return runRefreshesOnly(fleet);
  std::optional<SimProcess> sim = enrol(fleet);
  if (!sim) return 1;
  // With enrolmentOnly, the per-enrolment costs follow the enrolment row directly.
  if (fleet.args.enrolmentOnly) {
    printEnrolmentCosts(fleet.sampler.All(), fleet.args.count);
    return 0;
  }
  firstInventories(fleet);
  sysinfoAlone(fleet);
  packagesAlone(fleet, fmt::format("package refresh alone ({} packages)", fleet.args.packages));
  bothTogether(fleet);

  // Destroys the enrolment SimProcess before a new one starts on the same simPort.
  sim.reset();  // the same satellites again, with longer package lists
  auto longer = restartSimulator(fleet, fleet.args.hourlyPackages, "sim-hourly.log");
  if (!longer) return 1;
  packagesAlone(fleet, fmt::format("hourly package refresh, lists grown to {} packages",
                                   fleet.args.hourlyPackages));
  // A second run with the same lists, so nothing has changed since the previous refresh.
  packagesAlone(fleet, fmt::format("hourly package refresh, {} packages unchanged",
                                   fleet.args.hourlyPackages));
  listUnderLoad(fleet);

  printEnrolmentCosts(fleet.sampler.All(), fleet.args.count);
  printIdleMemory();
  return 0;
}

}  // namespace skyvane::bench
