#pragma once

// Connection strings in either form PostgreSQL clients accept (URL or key/value). The pool's own
// parameters are taken out before the rest reaches libpq.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::pg {

struct PoolConfig {
  int maxConns = 4;
  int minConns = 0;
  std::chrono::milliseconds maxConnLifetime = std::chrono::hours(1);
  std::chrono::milliseconds maxConnIdleTime = std::chrono::minutes(30);
  std::chrono::milliseconds healthCheckPeriod = std::chrono::minutes(1);
};

// libpq keywords and values, ready for PQconnectdbParams.
using ConnParams = std::vector<std::pair<std::string, std::string>>;

struct ConnString {
  PoolConfig pool;
  ConnParams params;
};

// Seconds libpq waits for a connection when the string names no connect_timeout.
inline constexpr int DefaultConnectTimeoutSeconds = 10;

// Splits the pool parameters (pool_max_conns, pool_min_conns, pool_max_conn_lifetime,
// pool_max_conn_idle_time, pool_health_check_period) from the string, validates the rest with
// libpq and fills in defaults: max(4, cores) connections, a connect timeout, TCP keepalives and
// ISO date output.
Result<ConnString> ParseConnString(std::string_view connString);

// Durations written as a number with a unit, e.g. "500ms", "30s", "1h30m".
Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace skyvane::pg
