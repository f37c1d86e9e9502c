// Live logs through a running skyvane-server: a unit's journal, or a container's log.
//
// The program is both ends: a satellite on loopback that answers every live log request with a
// steady stream of log lines (each carrying the moment it was written), and the browsers that
// open the live logs through the server and read the events. It reports the server process's
// CPU share while the logs run and the time each line took from the satellite's write to the
// browser's read.
//
//   journal_bench <server port> <server pid> <device token> <satellite port> <machine id prefix>
//                 [journals=50] [lines per second=100] [seconds=30] [journal|container]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/sockets.h"

namespace {

using skyvane::bench::ListenOn;
using skyvane::bench::SendAll;

using Clock = std::chrono::steady_clock;

// What differs between the two kinds of live log: the request the satellite answers, the entry
// it streams, and the browser's path after /api/streaming/server/<machine id>.
struct LogKind {
  std::string requestLine;
  std::string entryBefore;  // the entry's JSON up to the stamp
  std::string entryAfter;
  std::string path;
};

const LogKind Journal{"SYSTEMCTL LOGS V2",
                      "{\"timestamp\":\"2026-12-15T12:00:00Z\",\"priority\":6,\"message\":\"t=",
                      "\"}", "/systemctl/nginx.service/logs"};
const LogKind ContainerLog{"DOCKER LOGS V2", "{\"message\":\"t=", "\"}", "/docker/web/nginx/logs"};
using namespace std::chrono_literals;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// The satellites of every server (one loopback address each, as each server's satellite has
// an address of its own): journal requests join the stream, anything else is closed at once.
// One thread writes every stream, so the satellite side costs little beside the server.
class Satellite {
 public:
  Satellite(int count, int port, const LogKind& kind) : kind_(kind) {
    for (int i = 1; i <= count; ++i) listenFds_.push_back(ListenOn(address(i), port, 256));
  }

  static std::string address(int n) { return "127.0.1." + std::to_string(n); }

  void Start(int rate) {
    for (int fd : listenFds_) acceptors_.emplace_back([this, fd] { accept(fd); });
    ticker_ = std::thread([this, rate] { tick(rate); });
  }
  void Stop() {
    stopping_ = true;
    for (int fd : listenFds_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : acceptors_) t.join();
    ticker_.join();
  }
  std::size_t Open() {
    std::lock_guard lock(mu_);
    return streams_.size();
  }
  std::size_t Closed() const { return closed_; }
  uint64_t Written() const { return written_; }

 private:
  void accept(int listenFd) {
    for (;;) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) request.append(buf, n);
      if (!request.starts_with(kind_.requestLine) || !SendAll(fd, "202 STREAM\n\n\n")) {
        ::close(fd);
        continue;
      }
      std::lock_guard lock(mu_);
      streams_.push_back(fd);
    }
  }

  void tick(int rate) {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
    auto next = Clock::now();
    while (!stopping_) {
      next += period;
      std::this_thread::sleep_until(next);
      std::lock_guard lock(mu_);
      for (auto it = streams_.begin(); it != streams_.end();) {
        const std::string block = "203 STREAMING\n\n" + kind_.entryBefore +
                                  std::to_string(nowNs()) + kind_.entryAfter + "\n";
        if (SendAll(*it, block)) {
          ++written_;
          ++it;
        } else {
          ::close(*it);
          ++closed_;
          it = streams_.erase(it);
        }
      }
    }
    std::lock_guard lock(mu_);
    for (int fd : streams_) ::close(fd);
  }

  const LogKind& kind_;
  std::vector<int> listenFds_;
  std::vector<std::thread> acceptors_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<int> streams_;
  std::atomic<std::size_t> closed_{0};
  std::atomic<uint64_t> written_{0};
  std::thread ticker_;
};

// One browser on one live journal; records each line's latency while `measuring` is set.
struct Browser {
  int fd = -1;
  std::vector<int64_t> latencies;
  uint64_t events = 0;
};

void readEvents(Browser& b, const std::atomic<bool>& measuring) {
  std::string pending;
  char buf[16384];
  for (ssize_t n; (n = ::recv(b.fd, buf, sizeof(buf), 0)) > 0;) {
    const int64_t at = nowNs();
    pending.append(buf, n);
    std::size_t pos;
    while ((pos = pending.find("\n\n")) != std::string::npos) {
      const std::string event = pending.substr(0, pos);
      pending.erase(0, pos + 2);
      const auto t = event.find("t=");
      if (event.find("data: ") == std::string::npos || t == std::string::npos) continue;
      ++b.events;
      if (measuring) b.latencies.push_back(at - std::stoll(event.substr(t + 2)));
    }
  }
}

long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

long threadsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  }
  return -1;
}

double percentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()));
  std::nth_element(v.begin(), v.begin() + i, v.end());
  return v[i] / 1e3;  // µs
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: journal_bench <server port> <server pid> <device token> <satellite port> "
                 "<machine id prefix> [journals] [lines/s] [seconds] [journal|container]\n");
    return 2;
  }
  const int serverPort = std::atoi(argv[1]);
  const int serverPid = std::atoi(argv[2]);
  const std::string token = argv[3];
  const int satellitePort = std::atoi(argv[4]);
  const std::string prefix = argv[5];
  const int journals = argc > 6 ? std::atoi(argv[6]) : 50;
  const int rate = argc > 7 ? std::atoi(argv[7]) : 100;
  const int seconds = argc > 8 ? std::atoi(argv[8]) : 30;
  const LogKind& kind = argc > 9 && std::string(argv[9]) == "container" ? ContainerLog : Journal;

  Satellite satellite(journals, satellitePort, kind);
  satellite.Start(rate);
  const long threadsBefore = threadsOf(serverPid);

  std::atomic<bool> measuring{false};
  std::vector<Browser> browsers(journals);
  std::vector<std::thread> readers;
  for (int i = 0; i < journals; ++i) {
    browsers[i].fd = connectTo(serverPort);
    const std::string request = "GET /api/streaming/server/" + prefix + std::to_string(i + 1) +
                                kind.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Authorization: Bearer " + token +
                                "\r\nAccept: text/event-stream\r\n\r\n";
    SendAll(browsers[i].fd, request);
    readers.emplace_back([&b = browsers[i], &measuring] { readEvents(b, measuring); });
  }
  std::this_thread::sleep_for(3s);  // every journal open and flowing
  const std::size_t open = satellite.Open();
  const long threadsDuring = threadsOf(serverPid);

  const long ticks0 = cpuTicks(serverPid);
  const uint64_t written0 = satellite.Written();
  const auto start = Clock::now();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  measuring = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const long ticks1 = cpuTicks(serverPid);
  const uint64_t written = satellite.Written() - written0;

  for (Browser& b : browsers) ::shutdown(b.fd, SHUT_RDWR);
  for (std::thread& t : readers) t.join();
  for (Browser& b : browsers) ::close(b.fd);
  // The server closes each satellite connection once its browser has gone; the next write
  // to it fails.
  const auto leftAt = Clock::now();
  while (satellite.Closed() < open && Clock::now() - leftAt < 5s) std::this_thread::sleep_for(5ms);
  const double releaseMs = std::chrono::duration<double, std::milli>(Clock::now() - leftAt).count();
  std::this_thread::sleep_for(500ms);
  const long threadsAfter = threadsOf(serverPid);
  satellite.Stop();

  std::vector<int64_t> all;
  uint64_t received = 0;
  for (Browser& b : browsers) {
    all.insert(all.end(), b.latencies.begin(), b.latencies.end());
    received += b.latencies.size();
  }
  const double cpu = 100.0 * static_cast<double>(ticks1 - ticks0) /
                     static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
  std::printf("journals open at the satellite: %zu of %d\n", open, journals);
  std::printf("lines written %llu, delivered %llu in %.1f s (%.0f lines/s)\n",
              static_cast<unsigned long long>(written), static_cast<unsigned long long>(received),
              elapsed, received / elapsed);
  std::printf("server CPU: %.1f %% of one core, %.1f us per delivered line\n", cpu,
              received ? 1e6 * cpu / 100.0 * elapsed / static_cast<double>(received) : 0.0);
  std::printf(
      "latency satellite write -> browser read: p50 %.0f us, p90 %.0f us, p99 %.0f us, "
      "max %.0f us\n",
      percentile(all, 0.50), percentile(all, 0.90), percentile(all, 0.99), percentile(all, 1.0));
  std::printf("server threads: %ld before, %ld with the journals open, %ld after\n", threadsBefore,
              threadsDuring, threadsAfter);
  std::printf("satellite connections closed after the browsers left: %zu of %zu in %.0f ms\n",
              satellite.Closed(), open, releaseMs);
  return 0;
}
