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

// Time limits of a pool and of its sessions; the lead engineer's configuration fills them in.
// Zero turns a limit off.
struct PoolLimits {
  // How long Acquire waits for a free session before failing with kind Unavailable (the API
  // answers 503). Statements take milliseconds, so a caller that waits 5 s is behind a stuck lock
  // or an outage, and a quick 503 lets the console and the phone app retry instead of piling up
  // requests (and threads) behind the pool.
  std::chrono::milliseconds acquireTimeout = std::chrono::seconds(5);
  // The session's statement_timeout. The heaviest statements of the system (a fleet's package
  // list, a refresh's multi-row writes, the nightly clean-up of a day of measurements) take
  // seconds; 30 s stops a runaway query well before it holds a session for minutes. Jobs that
  // need longer lift it inside their transaction ("set local statement_timeout = 0").
  std::chrono::milliseconds statementTimeout = std::chrono::seconds(30);
  // The session's lock_timeout. Row locks are held for a statement or a short transaction, so
  // waiting 10 s means another session is stuck; the statement fails with kind TimedOut instead
  // of queueing every later request behind it. Below the statement limit, so the error names
  // the lock.
  std::chrono::milliseconds lockTimeout = std::chrono::seconds(10);
  // The session's idle_in_transaction_session_timeout: the server ends a session that sits in an
  // open transaction for a minute, releasing its locks. No code path waits on anything but the
  // database inside a transaction, so only a bug or a hung thread trips it.
  std::chrono::milliseconds idleInTransactionTimeout = std::chrono::seconds(60);
};

struct PoolConfig {
  int maxConns = 4;
  int minConns = 0;
  std::chrono::milliseconds maxConnLifetime = std::chrono::hours(1);
  std::chrono::milliseconds maxConnIdleTime = std::chrono::minutes(30);
  std::chrono::milliseconds healthCheckPeriod = std::chrono::minutes(1);
  PoolLimits limits;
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

// The parameters with the session limits as startup options ("-c statement_timeout=..."), put
// before any options of the connection string, so an explicit option there still wins.
ConnParams WithSessionLimits(ConnParams params, const PoolLimits& limits);

// Durations written as a number with a unit, e.g. "500ms", "30s", "1h30m".
Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace skyvane::pg
