#pragma once

// A thread-safe pool of PostgreSQL sessions. It connects lazily, keeps at most maxConns sessions,
// lets callers wait for a free one (up to the acquire limit), and closes sessions that are
// broken, too old or idle too long. Every session starts with the statement, lock and
// idle-in-transaction limits of the configuration. A background check keeps minConns sessions
// open. A server restart costs only the statements under way: dead sessions are dropped and new
// ones opened as callers ask.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>
#include <thread>

#include "lib/error/error.h"
#include "lib/pg/connection.h"
#include "lib/pg/conninfo.h"

namespace skyvane::pg {

namespace detail {
struct PoolState;
}

// A session borrowed from the pool; it goes back when this is destroyed, or is closed when it
// broke meanwhile.
class PooledConn {
 public:
  PooledConn(PooledConn&&) noexcept;
  PooledConn& operator=(PooledConn&&) noexcept;
  ~PooledConn();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  friend struct detail::PoolState;
  PooledConn(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Connection> conn,
             std::chrono::steady_clock::time_point created);
  void release();

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point created_;
};

class Pool {
 public:
  struct Stats {
    int total = 0;  // open sessions, borrowed or idle
    int idle = 0;
    int waiting = 0;  // callers queued for a session
  };

  // Parses the connection string (see ParseConnString); does not connect yet.
  static Result<std::shared_ptr<Pool>> Create(std::string_view connString,
                                              const PoolLimits& limits = {});
  explicit Pool(ConnString config);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Borrows a session, opening one when below the limit, else waiting until one comes back.
  // Fails with kind Unavailable when none is had within the acquire limit or the server cannot
  // be reached, and with kind Cancelled when `stop` fires.
  Result<PooledConn> Acquire(std::stop_token stop = {});

  // One statement on a borrowed session; `stop` also cancels the running statement.
  Result<QueryResult> Exec(std::string_view sql, const Params& params = {},
                           std::stop_token stop = {});
  Result<QueryResult> ExecSimple(std::string_view sql, std::stop_token stop = {});

  const PoolConfig& Config() const;
  Stats GetStats() const;

 private:
  std::shared_ptr<detail::PoolState> state_;
  std::jthread healthCheck_;
};

}  // namespace skyvane::pg
