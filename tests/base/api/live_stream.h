#pragma once

// What live event streams need in tests: a browser that reads events and may leave at any
// time, what a stream can leave behind in this process, and the events of a finished body.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/http/unique_fd.h"
#include "lib/pg/pool.h"

namespace skyvane::testing {

// The JSON values of the "data:" lines of an event-stream body.
std::vector<nlohmann::json> Events(const std::string& body);

// What a live stream can leave behind in this process.
struct Holdings {
  std::size_t threads = 0;
  long descriptors = 0;  // besides the pool's idle connections, which it keeps on purpose
  int borrowed = 0;      // pooled database connections in use
};

Holdings HoldingsNow(pg::Pool& pool);

// Polls until what the process holds is back to `before`; false (and a test failure naming
// what is left) after `limit`.
bool ReleasedWithin(pg::Pool& pool, const Holdings& before, std::chrono::milliseconds limit);

// A browser on a live stream over loopback.
class Browser {
 public:
  Browser(int port, const std::string& path, const std::string& authorization);

  // Reads until n events arrived; false when the stream ended or stalled first.
  bool ReadEvents(std::size_t n);
  // Reads until the server ends the response; false when it stalls first.
  bool ReadToEnd();

  std::size_t Count(const std::string& part) const;
  const std::string& Received() const { return received_; }

  void Leave() { fd_ = http::UniqueFd(); }

 private:
  http::UniqueFd fd_;
  std::string received_;
};

}  // namespace skyvane::testing
