// Recurring containers firing together, through a running skyvane-server.
//
// The program plays the satellites of every server (one loopback address each): each one-shot
// container run is answered with a stream of output lines, one per pause, then the end line.
// One thread writes every stream, so the satellite side costs little beside the server. While
// the runs go, it samples the server's threads and resident size; at the end it reads what the
// server stored from the database.
//
//   recurring_bench <server pid> <satellite port> <servers> <containers> <lines per run>
//                   <pause ms> <fire time, seconds since the epoch> <database URL>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/sockets.h"

namespace {

using skyvane::bench::ListenOn;
using skyvane::bench::SendAll;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Server n's satellite listens on 127.0.<1 + n / 250>.<1 + n % 250>, as run.sh stores them.
std::string address(int n) {
  return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}

class Satellites {
 public:
  Satellites(int servers, int port, int lines) : lines_(lines) {
    for (int i = 0; i < servers; ++i) listenFds_.push_back(ListenOn(address(i), port, 1024));
  }

  void Start(std::chrono::milliseconds pause) {
    acceptor_ = std::thread([this] { accept(); });
    writer_ = std::thread([this, pause] { write(pause); });
  }
  void Stop() {
    stopping_ = true;
    acceptor_.join();
    writer_.join();
    for (int fd : listenFds_) ::close(fd);
  }
  long Started() const { return started_; }
  long Finished() const { return finished_; }
  long Refused() const { return refused_; }

 private:
  struct Run {
    int fd;
    int sent = 0;
  };

  void accept() {
    std::vector<pollfd> fds;
    for (int fd : listenFds_) fds.push_back({fd, POLLIN, 0});
    while (!stopping_) {
      if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
      for (const pollfd& p : fds) {
        if (!(p.revents & POLLIN)) continue;
        int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) take(fd);
      }
    }
  }

  // The server writes its request and then closes its side for writing.
  void take(int fd) {
    std::string request;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) request.append(buf, n);
    if (!request.starts_with("DOCKER SINGLE V2") || !SendAll(fd, "202 STREAM\n\n\n")) {
      ++refused_;
      ::close(fd);
      return;
    }
    ++started_;
    std::lock_guard lock(mu_);
    runs_.push_back({fd});
  }

  void write(std::chrono::milliseconds pause) {
    auto next = Clock::now();
    while (!stopping_) {
      next += pause;
      std::this_thread::sleep_until(next);
      std::lock_guard lock(mu_);
      for (auto it = runs_.begin(); it != runs_.end();) {
        if (step(*it)) {
          ++it;
        } else {
          ::close(it->fd);
          it = runs_.erase(it);
        }
      }
    }
    std::lock_guard lock(mu_);
    for (const Run& run : runs_) ::close(run.fd);
  }

  // Writes the run's next line, or its end line after the last; false when the run is over.
  bool step(Run& run) {
    if (run.sent == lines_) {
      if (SendAll(run.fd, "\n201 FIN\n")) ++finished_;
      return false;
    }
    ++run.sent;
    const std::string line = "203 STREAMING\n\n\"report line " + std::to_string(run.sent) + " of " +
                             std::to_string(lines_) + "\"\n";
    return SendAll(run.fd, line);
  }

  const int lines_;
  std::vector<int> listenFds_;
  std::thread acceptor_;
  std::thread writer_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<Run> runs_;
  std::atomic<long> started_{0};
  std::atomic<long> finished_{0};
  std::atomic<long> refused_{0};
};

long procStatus(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

class Database {
 public:
  explicit Database(const char* url) : conn_(PQconnectdb(url)) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::fprintf(stderr, "database: %s", PQerrorMessage(conn_));
      std::exit(1);
    }
  }
  ~Database() { PQfinish(conn_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The first row's fields of `sql`, as text.
  std::vector<std::string> Row(const char* sql) {
    PGresult* res = PQexec(conn_, sql);
    std::vector<std::string> row;
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0) {
      for (int i = 0; i < PQnfields(res); ++i) row.emplace_back(PQgetvalue(res, 0, i));
    } else {
      std::fprintf(stderr, "database: %s", PQerrorMessage(conn_));
    }
    PQclear(res);
    return row;
  }
  long Count(const char* sql) {
    auto row = Row(sql);
    return row.empty() ? -1 : std::atol(row[0].c_str());
  }

 private:
  PGconn* conn_;
};

constexpr const char* completedRuns =
    "select count(*) from recurring_container_run where end_time > start_time";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr,
                 "usage: recurring_bench <server pid> <satellite port> <servers> <containers> "
                 "<lines per run> <pause ms> <fire time> <database URL>\n");
    return 2;
  }
  const int serverPid = std::atoi(argv[1]);
  const int port = std::atoi(argv[2]);
  const int servers = std::atoi(argv[3]);
  const long containers = std::atol(argv[4]);
  const int lines = std::atoi(argv[5]);
  const auto pause = std::chrono::milliseconds(std::atoi(argv[6]));
  const auto fireAt =
      std::chrono::system_clock::time_point(std::chrono::seconds(std::atoll(argv[7])));
  Database db(argv[8]);

  Satellites satellites(servers, port, lines);
  satellites.Start(pause);
  const long threadsBefore = procStatus(serverPid, "Threads:");
  const long rssBefore = procStatus(serverPid, "VmRSS:");
  std::printf("waiting for the runs due at the full minute; server threads %ld, RSS %.1f MiB\n",
              threadsBefore, rssBefore / 1024.0);
  std::fflush(stdout);
  std::this_thread::sleep_until(fireAt - 1s);

  long peakThreads = 0, peakRss = 0;
  long completed = 0;
  // Runs that never start would keep the count short for good: give up after a quiet spell.
  auto lastProgress = Clock::now();
  auto nextPoll = Clock::now();
  while (completed < containers && Clock::now() - lastProgress < 30s) {
    peakThreads = std::max(peakThreads, procStatus(serverPid, "Threads:"));
    peakRss = std::max(peakRss, procStatus(serverPid, "VmRSS:"));
    if (Clock::now() >= nextPoll) {
      const long now = db.Count(completedRuns);
      if (now != completed) lastProgress = Clock::now();
      completed = now;
      nextPoll = Clock::now() + 250ms;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(2s);  // anything that still comes in
  const long threadsAfter = procStatus(serverPid, "Threads:");
  const long rssAfter = procStatus(serverPid, "VmRSS:");
  satellites.Stop();

  const auto spread = db.Row(
      "select count(*), count(*) filter (where end_time > start_time), "
      "extract(epoch from max(start_time) - min(start_time)), "
      "extract(epoch from max(end_time) - min(start_time)), "
      "extract(epoch from min(start_time)) from recurring_container_run");
  const long stored = db.Count("select count(*) from recurring_container_log_entry");
  const long fullRuns = db.Count(
      "select count(*) from (select recurring_container_run_id from recurring_container_log_entry "
      "group by 1 having count(*) = (select max(position) + 1 from recurring_container_log_entry)) "
      "r");
  if (spread.size() < 5) return 1;
  const double startSpread = std::atof(spread[2].c_str());
  const double wholeSpan = std::atof(spread[3].c_str());
  const double firstStart = std::atof(spread[4].c_str());
  const double fire = std::chrono::duration<double>(fireAt.time_since_epoch()).count();

  std::printf("runs: %s started, %s completed of %ld containers; %ld with every line\n",
              spread[0].c_str(), spread[1].c_str(), containers, fullRuns);
  std::printf("satellites: %ld runs accepted, %ld ended, %ld refused\n", satellites.Started(),
              satellites.Finished(), satellites.Refused());
  std::printf(
      "first run stored %.2f s after the minute; starts spread over %.2f s; "
      "all runs ended %.2f s after the first start\n",
      firstStart - fire, startSpread, wholeSpan);
  std::printf("log lines stored: %ld of %ld (%.0f lines/s over the runs' span)\n", stored,
              containers * lines, wholeSpan > 0 ? stored / wholeSpan : 0.0);
  std::printf("server threads: %ld before, %ld at the peak, %ld after\n", threadsBefore,
              peakThreads, threadsAfter);
  std::printf("server RSS: %.1f MiB before, %.1f MiB at the peak, %.1f MiB after\n",
              rssBefore / 1024.0, peakRss / 1024.0, rssAfter / 1024.0);
  return 0;
}
