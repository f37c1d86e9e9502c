/*
 * Samples this process and the PostgreSQL server it uses: resident size, threads, own CPU, the CPU
 * of the postmaster and its direct children, the server count and busy sessions. Start opens a
 * dedicated session, takes its backend's parent as the postmaster and starts a thread that samples
 * every 500 ms. Now takes an extra sample on demand. Both append under mu_ to one list, which All
 * copies and Span reduces to differences, peaks and a mean between two samples.
 */
#include "bench/scale/sampler.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/support/measure.h"

namespace skyvane::bench {
namespace {

// The fields of /proc/<pid>/stat after the command name, which may hold spaces.
std::vector<std::string> statFields(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  std::getline(in, line);
  // rfind finds the last ')', since the command name may itself contain one; close + 2 skips ") ".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;  // fields[0] is the state (stat field 3)
}

double ticks(const std::vector<std::string>& fields, std::size_t from, std::size_t count) {
  // Clock ticks per second, read once.
  static const double perSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  double sum = 0;
  // A short or empty field list adds nothing instead of reading past the end.
  for (std::size_t i = from; i < from + count && i < fields.size(); ++i) {
    sum += std::strtod(fields[i].c_str(), nullptr);
  }
  return sum / perSecond;
}

// utime, stime are stat fields 14 and 15; cutime, cstime 16 and 17 (ended children, once
// reaped). In `fields` they start at index 11.
double ownCpu(const std::vector<std::string>& fields) { return ticks(fields, 11, 2); }
double reapedChildrenCpu(const std::vector<std::string>& fields) { return ticks(fields, 13, 2); }

// Sums the postmaster's own and reaped-children CPU with the own CPU of each live direct child. A
// process that exits mid-scan yields no fields and is skipped.
double postgresCpu(int postmaster) {
  const std::string parent = std::to_string(postmaster);
  const std::vector<std::string> own = statFields(parent);
  double sum = ownCpu(own) + reapedChildrenCpu(own);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return sum;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::vector<std::string> fields = statFields(entry->d_name);
    if (fields.size() > 1 && fields[1] == parent) sum += ownCpu(fields);  // stat field 4: ppid
  }
  closedir(proc);
  return sum;
}

int parentOf(int pid) {
  const std::vector<std::string> fields = statFields(std::to_string(pid));
  // -1 when the stat file cannot be read.
  return fields.size() > 1 ? std::atoi(fields[1].c_str()) : -1;
}

}  // namespace

Result<std::unique_ptr<Sampler>> Sampler::Start(const pg::ConnParams& params) {
  auto session = pg::Connection::Open(params);
  if (!session) return std::unexpected(session.error());
  auto backend = session->Exec("select pg_backend_pid()");
  if (!backend) return std::unexpected(backend.error());
  auto pid = backend->As<int>(0, 0);
  if (!pid) return std::unexpected(pid.error());
  const int postmaster = parentOf(*pid);
  // A parent of 1 or less, including -1 when unreadable, means the backend is not a process whose
  // parent can be read here.
  if (postmaster <= 1) return Fail("PostgreSQL runs elsewhere: its processes cannot be read");
  auto sampler = std::unique_ptr<Sampler>(new Sampler(std::move(*session), postmaster));
  // The thread starts only once the unique_ptr owns the sampler, so the captured pointer stays
  // valid until the destructor joins.
  sampler->thread_ = std::jthread([s = sampler.get()](std::stop_token stop) { s->loop(stop); });
  return sampler;
}

Sampler::Sampler(pg::Connection session, int postmaster)
    : session_(std::move(session)), postmaster_(postmaster) {}

Sampler::~Sampler() {
  // The loop checks the stop only between sleeps, so joining can take up to 500 ms.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

Sample Sampler::take() {
  Sample sample;
  sample.at = std::chrono::steady_clock::now();
  sample.rssKiB = ProcStatus("VmRSS:");
  sample.threads = ProcStatus("Threads:");
  sample.processCpuSeconds = ownCpu(statFields("self"));
  sample.postgresCpuSeconds = postgresCpu(postmaster_);
  // One query gives the stored server count and the non-idle sessions on this database, leaving
  // out the sampler's own session.
  auto row = session_.Exec(
      "select (select count(*) from servers), count(*) filter (where state <> 'idle' "
      "and pid <> pg_backend_pid()) from pg_stat_activity where datname = current_database()");
  // On a failed query, servers and busySessions keep Sample's defaults.
  if (row && row->Rows() == 1) {
    sample.servers = row->As<std::int64_t>(0, 0).value_or(0);
    sample.busySessions = row->As<std::int64_t>(0, 1).value_or(0);
  }
  return sample;
}

Sample Sampler::Now() {
  std::lock_guard lock(mu_);
  // Sampling under the lock keeps this thread and the loop from using session_ at the same time.
  Sample sample = take();
  samples_.push_back(sample);
  return sample;
}

void Sampler::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mu_);
      samples_.push_back(take());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::vector<Sample> Sampler::All() {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers iterate without holding the lock.
  return samples_;
}

SpanFigures Sampler::Span(const Sample& from, const Sample& to) {
  SpanFigures figures;
  figures.seconds = std::chrono::duration<double>(to.at - from.at).count();
  figures.processCpuSeconds = to.processCpuSeconds - from.processCpuSeconds;
  figures.postgresCpuSeconds = to.postgresCpuSeconds - from.postgresCpuSeconds;
  std::int64_t busy = 0, count = 0;
  for (const Sample& s : All()) {
    // Both bounds are inclusive, so the start and end samples count.
    if (s.at < from.at || s.at > to.at) continue;
    figures.peakRssKiB = std::max(figures.peakRssKiB, s.rssKiB);
    figures.peakThreads = std::max(figures.peakThreads, s.threads);
    figures.peakBusySessions = std::max(figures.peakBusySessions, s.busySessions);
    busy += s.busySessions;
    ++count;
  }
  // The mean stays at its default when no sample falls in the span.
  if (count > 0) figures.meanBusySessions = static_cast<double>(busy) / static_cast<double>(count);
  return figures;
}

}  // namespace skyvane::bench
