#include "bench/support/measure.h"

#include <cstdlib>
#include <fstream>
#include <thread>

namespace skyvane::bench {

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long ProcStatus(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::int64_t Scalar(database::DbMap& db, const std::string& sql) {
  Result<std::int64_t> value = db.SelectInt(sql);
  return value ? *value : -1;
}

bool WaitForCount(database::DbMap& db, const std::string& sql, std::int64_t target,
                  std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (Scalar(db, sql) >= target) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace skyvane::bench
