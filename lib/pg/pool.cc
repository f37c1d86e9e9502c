#include "lib/pg/pool.h"

#include <fmt/format.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace skyvane::pg {

using Clock = std::chrono::steady_clock;

namespace detail {

struct IdleConn {
  std::unique_ptr<Connection> conn;
  Clock::time_point created;
  Clock::time_point lastUsed;
};

struct PoolState : std::enable_shared_from_this<PoolState> {
  explicit PoolState(ConnString c)
      : config(std::move(c)), sessionParams(WithSessionLimits(config.params, config.pool.limits)) {}

  ConnString config;
  ConnParams sessionParams;  // config.params with the session limits
  mutable std::mutex mu;
  std::vector<IdleConn> idle;  // most recently used last
  int total = 0;               // borrowed plus idle, plus connects under way
  bool closed = false;
  // Callers waiting for a session, first come first; a session goes to the first of them.
  // Without the queue a thread that gives a session back and asks again at once takes it
  // before any waiter wakes, and a busy background job can keep a request waiting past its
  // limit. Each waiter sleeps on its own condition, so a session given back wakes the one
  // thread that may take it: with one condition for all, every release woke every waiter, and
  // a fleet refresh with dozens of workers on four sessions spent most of its time switching
  // between threads.
  struct Waiter {
    std::condition_variable_any cv;
  };
  std::list<Waiter> waiters;

  bool sessionAvailable() const { return !idle.empty() || total < config.pool.maxConns; }
  // Wakes the first waiter when there is something for it to take. Called with `mu` held
  // after every change that may free a session.
  void wakeFirst() {
    if (!waiters.empty() && (closed || sessionAvailable())) waiters.front().cv.notify_one();
  }

  bool tooOld(Clock::time_point created, Clock::time_point now) const {
    return now - created >= config.pool.maxConnLifetime;
  }
  bool expired(const IdleConn& c, Clock::time_point now) const {
    return tooOld(c.created, now) || now - c.lastUsed >= config.pool.maxConnIdleTime;
  }

  // Takes the most recently used healthy idle session; closes stale ones on the way.
  std::optional<IdleConn> takeIdle(std::vector<IdleConn>& discard) {
    const auto now = Clock::now();
    while (!idle.empty()) {
      IdleConn c = std::move(idle.back());
      idle.pop_back();
      if (!expired(c, now) && c.conn->CheckAlive()) return c;
      discard.push_back(std::move(c));
      --total;
    }
    return std::nullopt;
  }

  Result<PooledConn> open(Clock::time_point deadline, std::stop_token stop) {
    auto conn = Connection::Open(sessionParams, deadline, std::move(stop));
    std::lock_guard lock(mu);
    if (!conn) {
      --total;
      wakeFirst();  // it may try in our place
      return std::unexpected(conn.error());
    }
    return PooledConn(shared_from_this(), std::make_unique<Connection>(std::move(*conn)),
                      Clock::now());
  }

  // An idle session, or a new one when the pool has room (the lock is released to connect);
  // nothing when neither.
  std::optional<Result<PooledConn>> takeOrOpen(std::unique_lock<std::mutex>& lock,
                                               std::vector<IdleConn>& discard,
                                               Clock::time_point deadline, std::stop_token stop) {
    if (auto c = takeIdle(discard)) {
      wakeFirst();  // another idle session, or room that the stale ones left
      return PooledConn(shared_from_this(), std::move(c->conn), c->created);
    }
    if (total >= config.pool.maxConns) return std::nullopt;
    ++total;
    wakeFirst();
    lock.unlock();
    discard.clear();
    return open(deadline, std::move(stop));
  }

  // Waits at most the acquire limit, connecting included, so an exhausted pool or an outage
  // answers within it.
  Result<PooledConn> acquire(std::stop_token stop) {
    const auto limit = config.pool.limits.acquireTimeout;
    const auto deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
    std::vector<IdleConn> discard;  // closed after the lock is released
    std::unique_lock lock(mu);
    if (closed) return Fail(ErrorKind::Unavailable, "connection pool is closed");
    if (waiters.empty()) {
      if (auto got = takeOrOpen(lock, discard, deadline, stop)) return std::move(*got);
    }
    const auto me = waiters.emplace(waiters.end());
    auto ready = [&] { return closed || (waiters.begin() == me && sessionAvailable()); };
    const bool got = limit.count() > 0 ? me->cv.wait_until(lock, stop, deadline, ready)
                                       : me->cv.wait(lock, stop, ready);
    waiters.erase(me);
    if (!got) wakeFirst();  // the next waiter is first now; a taker wakes it once it has taken
    if (closed) return Fail(ErrorKind::Unavailable, "connection pool is closed");
    if (got) {
      if (auto taken = takeOrOpen(lock, discard, deadline, stop)) return std::move(*taken);
    }
    if (stop.stop_requested()) {
      return Fail(ErrorKind::Cancelled, "waiting for a database connection was cancelled");
    }
    return Fail(ErrorKind::Unavailable,
                fmt::format("no database connection became free within {} ms", limit.count()));
  }

  void release(std::unique_ptr<Connection> conn, Clock::time_point created) {
    std::unique_lock lock(mu);
    if (closed || conn->Broken() || tooOld(created, Clock::now())) {
      --total;
      wakeFirst();
      lock.unlock();
      conn.reset();
      return;
    }
    idle.push_back(IdleConn{std::move(conn), created, Clock::now()});
    wakeFirst();
  }

  // Closes stale idle sessions and opens sessions up to the minimum.
  void healthCheck() {
    std::vector<IdleConn> discard;
    std::unique_lock lock(mu);
    const auto now = Clock::now();
    std::erase_if(idle, [&](IdleConn& c) {
      if (!expired(c, now) && c.conn->CheckAlive()) return false;
      discard.push_back(std::move(c));
      --total;
      return true;
    });
    if (!discard.empty()) wakeFirst();
    while (!closed && total < config.pool.minConns) {
      ++total;
      lock.unlock();
      discard.clear();
      auto conn = Connection::Open(sessionParams);
      lock.lock();
      if (!conn) {
        --total;
        wakeFirst();  // the room is a waiter's to try
        break;        // the next check tries again
      }
      idle.push_back(
          IdleConn{std::make_unique<Connection>(std::move(*conn)), Clock::now(), Clock::now()});
      wakeFirst();
    }
  }

  void close() {
    std::vector<IdleConn> discard;
    std::lock_guard lock(mu);
    closed = true;
    total -= static_cast<int>(idle.size());
    discard.swap(idle);
    for (Waiter& w : waiters) w.cv.notify_one();
  }
};

}  // namespace detail

PooledConn::PooledConn(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Connection> conn,
                       Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

PooledConn::PooledConn(PooledConn&&) noexcept = default;

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    created_ = other.created_;
  }
  return *this;
}

PooledConn::~PooledConn() { release(); }

void PooledConn::release() {
  if (pool_ && conn_) pool_->release(std::move(conn_), created_);
  pool_.reset();
}

Result<std::shared_ptr<Pool>> Pool::Create(std::string_view connString, const PoolLimits& limits) {
  auto config = ParseConnString(connString);
  if (!config) return std::unexpected(config.error());
  config->pool.limits = limits;
  return std::make_shared<Pool>(std::move(*config));
}

Pool::Pool(ConnString config)
    : state_(std::make_shared<detail::PoolState>(std::move(config))),
      healthCheck_([state = state_](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any cv;
        while (!stop.stop_requested()) {
          state->healthCheck();
          std::unique_lock lock(mu);
          cv.wait_for(lock, stop, state->config.pool.healthCheckPeriod, [] { return false; });
        }
      }) {}

Pool::~Pool() {
  healthCheck_.request_stop();
  if (healthCheck_.joinable()) healthCheck_.join();
  state_->close();
}

Result<PooledConn> Pool::Acquire(std::stop_token stop) { return state_->acquire(std::move(stop)); }

Result<QueryResult> Pool::Exec(std::string_view sql, const Params& params, std::stop_token stop) {
  auto conn = Acquire(stop);
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->Exec(sql, params, std::move(stop));
}

Result<QueryResult> Pool::ExecSimple(std::string_view sql, std::stop_token stop) {
  auto conn = Acquire(stop);
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->ExecSimple(sql, std::move(stop));
}

const PoolConfig& Pool::Config() const { return state_->config.pool; }

Pool::Stats Pool::GetStats() const {
  std::lock_guard lock(state_->mu);
  return Stats{state_->total, static_cast<int>(state_->idle.size()),
               static_cast<int>(state_->waiters.size())};
}

}  // namespace skyvane::pg
