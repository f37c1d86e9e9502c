#pragma once

// What the fleet benchmarks measure with: wall time, the process's resident size from
// /proc/self/status, and waiting for the database to reach a state.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/database/mapper.h"

namespace skyvane::bench {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or a count ("Threads:"); -1 when
// absent.
long ProcStatus(std::string_view field);

// Starts the peak resident size (VmHWM) afresh, so it covers what follows alone.
void ResetPeakMemory();

// The single number `sql` answers, or -1 on an error.
std::int64_t Scalar(database::DbMap& db, const std::string& sql);

// Polls `sql` until it answers at least `target`; false after `limit`.
bool WaitForCount(database::DbMap& db, const std::string& sql, std::int64_t target,
                  std::chrono::seconds limit);

}  // namespace skyvane::bench
