// An open-loop HTTP load generator: requests start on a fixed schedule (`rate` per second)
// whether or not earlier ones have answered, and each latency is measured from the moment its
// request was due, not from when a free connection sent it. A server that falls behind thus
// shows its queueing in the percentiles instead of lowering the offered rate.
//
//   open_loop <url> <rate per second> <seconds> <connections> [header ...]

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// libcurl write callback that claims every byte as consumed, so the transfer continues while the
// body is dropped. The size is read afterwards through CURLINFO.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Shared by all workers. Each worker merges into it once, under mu, after its last request.
struct Totals {
  std::mutex mu;
  std::vector<double> latenciesMs;
  long failures = 0;
  long bytes = 0;
};

// One curl handle per thread, reused across requests, so `connections` caps how many requests are
// in flight. Request indices come from the shared counter, so the schedule does not depend on
// which thread is free.
void worker(const std::string& url, const std::vector<std::string>& headers,
            Clock::time_point start, double rate, long total, std::atomic<long>& next,
            Totals& totals) {
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  std::vector<double> mine;
  long failures = 0;
  long bytes = 0;
  // Each pass claims the next index; a claimed index at or beyond total ends the thread.
  for (long k = next++; k < total; k = next++) {
    // The due time depends only on k. For example, at rate 100, k = 250 is due 2.5 s after start.
    // If the thread is still busy, sleep_until returns at once and the lateness counts in the
    // latency.
    const auto due = start + std::chrono::nanoseconds(static_cast<long>(1e9 * k / rate));
    std::this_thread::sleep_until(due);
    const CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t size = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &size);
    // A transport error or any status other than 200 is a failure. Its latency and bytes are still
    // recorded.
    if (rc != CURLE_OK || code != 200) ++failures;
    bytes += size;
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  std::lock_guard lock(totals.mu);
  totals.latenciesMs.insert(totals.latenciesMs.end(), mine.begin(), mine.end());
  totals.failures += failures;
  totals.bytes += bytes;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Nearest rank with rounding over a sorted vector. For 11 values and p = 90: 0.9 × 10 + 0.5 =
  // 9.5, giving index 9.
  const auto i = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fmt::print(stderr, "usage: {} <url> <rate> <seconds> <connections> [header ...]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const double rate = std::atof(argv[2]);
  const double seconds = std::atof(argv[3]);
  const int connections = std::atoi(argv[4]);
  const std::vector<std::string> headers(argv + 5, argv + argc);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Fractions are truncated: rate 2.5 for 3 s gives 7 requests.
  const long total = static_cast<long>(rate * seconds);
  std::atomic<long> next{0};
  Totals totals;
  // Starting 200 ms ahead lets every thread exist before the first request is due.
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
  {
    // The jthreads join when this block ends, so elapsed covers every request.
    std::vector<std::jthread> threads;
    for (int i = 0; i < connections; ++i) {
      threads.emplace_back([&] { worker(url, headers, start, rate, total, next, totals); });
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double>& l = totals.latenciesMs;
  std::sort(l.begin(), l.end());
  fmt::print(
      "offered {:.0f}/s for {:.0f} s: {} requests in {:.1f} s = {:.1f}/s, {} failed, "
      "{:.0f} bytes per answer\n",
      rate, seconds, l.size(), elapsed, static_cast<double>(l.size()) / elapsed, totals.failures,
      l.empty() ? 0.0 : static_cast<double>(totals.bytes) / l.size());
  fmt::print("latency from due time: p50 {:.2f} ms  p90 {:.2f} ms  p99 {:.2f} ms  max {:.2f} ms\n",
             percentile(l, 50), percentile(l, 90), percentile(l, 99), l.empty() ? 0.0 : l.back());
  curl_global_cleanup();
  // The exit status is 1 if even one request failed.
  return totals.failures == 0 ? 0 : 1;
}
