#pragma once

// Samples, twice a second on its own thread and its own database session, what the fleet
// benchmark reports: the number of servers, this process's resident size, threads and CPU time,
// PostgreSQL's CPU time (the postmaster and every backend, living or ended) and its busy
// sessions. A phase of the benchmark reads the samples that fall inside it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/error/error.h"
#include "lib/pg/connection.h"

namespace skyvane::bench {

struct Sample {
  std::chrono::steady_clock::time_point at;
  std::int64_t servers = 0;
  long rssKiB = 0;
  long threads = 0;
  double processCpuSeconds = 0;
  double postgresCpuSeconds = 0;
  std::int64_t busySessions = 0;  // sessions of the database not idle, the sampler's own aside
};

// The samples of a span, summed up.
struct SpanFigures {
  double seconds = 0;
  double processCpuSeconds = 0;
  double postgresCpuSeconds = 0;
  long peakRssKiB = 0;
  long peakThreads = 0;
  std::int64_t peakBusySessions = 0;
  double meanBusySessions = 0;
};

class Sampler {
 public:
  // Opens the sampler's session; the PostgreSQL processes are found from it.
  static Result<std::unique_ptr<Sampler>> Start(const pg::ConnParams& params);
  ~Sampler();

  // A sample taken now, on the caller's thread (the first and last of a span).
  Sample Now();
  // The figures of the samples between from and to, both included.
  SpanFigures Span(const Sample& from, const Sample& to);
  // Every sample so far.
  std::vector<Sample> All();

 private:
  Sampler(pg::Connection session, int postmaster);
  void loop(std::stop_token stop);
  Sample take();

  std::mutex mu_;  // the session and the samples
  pg::Connection session_;
  int postmaster_;
  std::vector<Sample> samples_;
  std::jthread thread_;  // last: stopped before the members above go
};

}  // namespace skyvane::bench
