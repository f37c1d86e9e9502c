#include "lib/pg/pool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/pg/errors.h"
#include "lib/pg/transaction.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::pg {
namespace {

using namespace std::chrono_literals;

// Adds a parameter to a connection string of either form.
std::string with(const std::string& url, const std::string& kv) {
  if (!url.starts_with("postgres")) {
    std::string spaced = kv;
    std::ranges::replace(spaced, '&', ' ');
    return url + " " + spaced;
  }
  return url + (url.find('?') == std::string::npos ? "?" : "&") + kv;
}

int64_t backendPid(PooledConn& conn) {
  auto r = conn->Exec("select pg_backend_pid()");
  return r ? *r->As<int64_t>(0, 0) : -1;
}

void terminate(Pool& pool, int64_t pid) {
  auto r = pool.Exec("select pg_terminate_backend($1)", MakeParams(pid));
  ASSERT_TRUE(r) << r.error().Text();
  // Termination is asynchronous; wait until the backend is gone.
  for (int i = 0; i < 200; ++i) {
    auto left = pool.Exec("select count(*) from pg_stat_activity where pid = $1", MakeParams(pid));
    if (left && *left->As<int64_t>(0, 0) == 0) return;
    std::this_thread::sleep_for(10ms);
  }
}

class PoolTest : public testing::PgTest {
 protected:
  std::shared_ptr<Pool> make(int maxConns) {
    auto pool = Pool::Create(with(Url(), "pool_max_conns=" + std::to_string(maxConns)));
    EXPECT_TRUE(pool) << pool.error().Text();
    return pool ? *pool : nullptr;
  }
};

TEST_F(PoolTest, AcquireWaitsForAReturnedSessionAndReusesIt) {
  auto pool = make(1);
  auto first = pool->Acquire();
  ASSERT_TRUE(first);
  const auto pid = backendPid(*first);

  std::atomic<bool> got{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto c = pool->Acquire();
    got = true;
    return c ? backendPid(*c) : -1;
  });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(got);
  { auto release = std::move(*first); }
  EXPECT_EQ(waiter.get(), pid);
  EXPECT_EQ(pool->GetStats().total, 1);
}

// A caller that gives its session back and asks again at once queues behind the callers that
// were already waiting, rather than taking the session before they wake.
TEST_F(PoolTest, SessionsGoToWaitersInTheOrderTheyCame) {
  PoolLimits limits;
  limits.acquireTimeout = 300ms;
  auto pool = Pool::Create(with(Url(), "pool_max_conns=1"), limits);
  ASSERT_TRUE(pool);
  auto held = (*pool)->Acquire();
  ASSERT_TRUE(held);
  std::promise<void> releaseWaiter;
  auto waiter = std::async(std::launch::async, [&] {
    auto c = (*pool)->Acquire();
    releaseWaiter.get_future().wait();
    return c.has_value();
  });
  for (int i = 0; i < 200 && (*pool)->GetStats().waiting == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ((*pool)->GetStats().waiting, 1);

  { auto release = std::move(*held); }
  auto again = (*pool)->Acquire();  // the waiter holds the session past this caller's limit
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Kind(), ErrorKind::Unavailable);
  releaseWaiter.set_value();
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE((*pool)->Acquire());
  EXPECT_EQ((*pool)->GetStats().waiting, 0);
}

TEST_F(PoolTest, WaitingEndsWhenTheStopTokenFires) {
  auto pool = make(1);
  auto held = pool->Acquire();
  ASSERT_TRUE(held);
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return pool->Acquire(stop.get_token()); });
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  auto r = waiter.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), ErrorKind::Cancelled);
  EXPECT_EQ(r.error().Text(), "waiting for a database connection was cancelled");
}

// Each session given back wakes only the first waiter: none may be left asleep while sessions
// sit idle, whichever way the others leave the line (served, or cancelled while first).
TEST_F(PoolTest, ManyWaitersOnFewSessionsAreAllServed) {
  PoolLimits limits;
  limits.acquireTimeout = 20s;  // a waiter nobody wakes fails here instead of being served
  auto pool = Pool::Create(with(Url(), "pool_max_conns=2"), limits);
  ASSERT_TRUE(pool);
  std::atomic<int> served{0};
  std::atomic<int> servedBeforeGivingUp{0};  // not counted: it may take sessions until cancelled
  std::vector<std::string> failures;
  std::mutex failuresMu;
  auto worker = [&](int rounds, std::stop_token stop, std::atomic<int>& count) {
    for (int i = 0; i < rounds; ++i) {
      auto c = (*pool)->Acquire(stop);
      if (!c) {
        if (c.error().Kind() == ErrorKind::Cancelled) continue;
        std::lock_guard lock(failuresMu);
        failures.push_back(c.error().Text());
        continue;
      }
      if ((*c)->Exec("select 1")) ++count;
    }
  };
  std::stop_source cancelled;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 12; ++t) threads.emplace_back([&] { worker(40, {}, served); });
    // Waiters that give up now and then, sometimes while first in line.
    threads.emplace_back([&] { worker(200, cancelled.get_token(), servedBeforeGivingUp); });
    std::this_thread::sleep_for(20ms);
    cancelled.request_stop();
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(served, 12 * 40);
  EXPECT_EQ((*pool)->GetStats().waiting, 0);
}

// Two sessions back at once, two callers waiting: the first caller takes one and passes the
// word on, so the second does not sleep beside an idle session until its limit.
TEST_F(PoolTest, SessionsGivenBackTogetherServeAsManyWaiters) {
  PoolLimits limits;
  limits.acquireTimeout = 3s;
  auto pool = Pool::Create(with(Url(), "pool_max_conns=2"), limits);
  ASSERT_TRUE(pool);
  auto a = (*pool)->Acquire();
  auto b = (*pool)->Acquire();
  ASSERT_TRUE(a && b);
  std::promise<void> done;
  std::shared_future<void> finish = done.get_future().share();
  auto wait = [&] {
    auto c = (*pool)->Acquire();
    finish.wait();  // holds the session, so each waiter needs one of its own
    return c.has_value();
  };
  auto first = std::async(std::launch::async, wait);
  auto second = std::async(std::launch::async, wait);
  for (int i = 0; i < 400 && (*pool)->GetStats().waiting < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ((*pool)->GetStats().waiting, 2);
  { auto release = std::move(*a); }
  { auto release = std::move(*b); }
  for (int i = 0; i < 400 && (*pool)->GetStats().waiting > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ((*pool)->GetStats().waiting, 0) << "a waiter sleeps beside an idle session";
  done.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST_F(PoolTest, ASessionLostDuringAStatementIsNeverHandedOutAgain) {
  auto pool = make(2);
  auto conn = pool->Acquire();
  ASSERT_TRUE(conn);
  const auto pid = backendPid(*conn);
  terminate(*pool, pid);
  auto r = (*conn)->Exec("select 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE((*conn)->Broken());
  { auto release = std::move(*conn); }

  auto next = pool->Acquire();
  ASSERT_TRUE(next);
  EXPECT_NE(backendPid(*next), pid);
  EXPECT_TRUE((*next)->Exec("select 1"));
}

TEST_F(PoolTest, AnIdleSessionClosedByTheServerIsReplaced) {
  auto pool = make(2);
  int64_t pid;
  {
    auto conn = pool->Acquire();
    ASSERT_TRUE(conn);
    pid = backendPid(*conn);
  }
  // Use the other session for the kill, so the idle one stays in the pool meanwhile.
  auto killer = Pool::Create(Url());
  ASSERT_TRUE(killer);
  terminate(**killer, pid);

  auto conn = pool->Acquire();
  ASSERT_TRUE(conn);
  EXPECT_NE(backendPid(*conn), pid);
}

TEST_F(PoolTest, ErrorsCarryTheirSqlStateAndKind) {
  auto pool = make(1);
  ASSERT_TRUE(pool->ExecSimple(
      "create table t (id int primary key); create table c (t int references t(id))"));
  ASSERT_TRUE(pool->Exec("insert into t values ($1)", MakeParams(1)));
  struct Case {
    const char* sql;
    ErrorKind kind;
    std::string_view state;
    const char* text;
  } cases[] = {
      {"insert into t values (1)", ErrorKind::Conflict, UniqueViolation,
       "ERROR: duplicate key value violates unique constraint \"t_pkey\" (SQLSTATE 23505)"},
      {"insert into c values (2)", ErrorKind::Conflict, ForeignKeyViolation,
       "ERROR: insert or update on table \"c\" violates foreign key constraint \"c_t_fkey\" "
       "(SQLSTATE 23503)"},
      {"selec 1", ErrorKind::Unknown, "42601",
       "ERROR: syntax error at or near \"selec\" (SQLSTATE 42601)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = pool->Exec(c.sql);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), c.kind);
    EXPECT_EQ(r.error().SqlState(), c.state);
    EXPECT_EQ(SqlState(Error("wrapped", r.error())), std::string(c.state));
    EXPECT_EQ(r.error().Text(), c.text);
  }
  EXPECT_EQ(SqlState(Error("no database error")), std::nullopt);
  // A statement error leaves the session usable.
  EXPECT_EQ(pool->GetStats().total, 1);
  EXPECT_TRUE(pool->Exec("select 1"));
}

TEST_F(PoolTest, SimpleQueriesRunSeveralStatements) {
  auto pool = make(1);
  auto r = pool->ExecSimple(
      "create table a (x int); insert into a values (1), (2); "
      "select sum(x) from a");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r->As<int>(0, 0), 3);
  // Parameters go through the extended protocol, which takes one statement only.
  EXPECT_FALSE(pool->Exec("select $1::int; select 2", MakeParams(1)));
}

// Polls until `pred` holds, for at most a few seconds.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

TEST_F(PoolTest, HealthCheckKeepsTheMinimumAndClosesIdleSessions) {
  auto pool = Pool::Create(with(Url(),
                                "pool_min_conns=2&pool_max_conns=3&"
                                "pool_health_check_period=20ms"));
  ASSERT_TRUE(pool);
  EXPECT_TRUE(eventually([&] { return (*pool)->GetStats().idle == 2; }));

  auto shortIdle = Pool::Create(with(Url(),
                                     "pool_max_conn_idle_time=1ms&"
                                     "pool_health_check_period=20ms"));
  ASSERT_TRUE(shortIdle);
  {
    auto conn = (*shortIdle)->Acquire();
    ASSERT_TRUE(conn);
  }
  EXPECT_TRUE(eventually([&] { return (*shortIdle)->GetStats().total == 0; }));
}

// A loopback port that accepts the TCP handshake (backlog) but never speaks, or, without
// `listening`, refuses connections.
class SilentPort {
 public:
  explicit SilentPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(listen(fd_, 8), 0);
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(fd_); }
  std::string ConnString(int connectTimeout) const {
    return fmt::format("host=127.0.0.1 port={} user=x dbname=x sslmode=disable connect_timeout={}",
                       port_, connectTimeout);
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST(PoolConnect, AServerThatCannotBeReachedIsUnavailable) {
  struct Case {
    const char* name;
    bool listening;
    int connectTimeout;
    std::chrono::milliseconds acquireTimeout;
  } cases[] = {
      {"refused", false, 10, 5s},
      {"silent, connect limit", true, 1, 0ms},
      {"silent, acquire limit", true, 10, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentPort port(c.listening);
    auto pool =
        Pool::Create(port.ConnString(c.connectTimeout), {.acquireTimeout = c.acquireTimeout});
    ASSERT_TRUE(pool);
    auto conn = (*pool)->Acquire();
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Kind(), ErrorKind::Unavailable) << conn.error().Text();
    EXPECT_EQ((*pool)->GetStats().total, 0);
  }
}

TEST(PoolConnect, AStopTokenEndsAConnectUnderWay) {
  SilentPort port(true);
  auto pool = Pool::Create(port.ConnString(30));
  ASSERT_TRUE(pool);
  std::stop_source stop;
  auto stopper = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto conn = (*pool)->Acquire(stop.get_token());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Kind(), ErrorKind::Cancelled) << conn.error().Text();
  EXPECT_EQ((*pool)->GetStats().total, 0);
}

class TransactionTest : public PoolTest {};

TEST_F(TransactionTest, RollsBackUnlessCommitted) {
  auto pool = make(2);
  ASSERT_TRUE(pool->ExecSimple("create table t (x int)"));
  auto count = [&] { return *pool->Exec("select count(*) from t")->As<int>(0, 0); };
  {
    auto conn = pool->Acquire();
    ASSERT_TRUE(conn);
    auto tx = Transaction::Begin(std::move(*conn));
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("insert into t values ($1)", MakeParams(1)));
  }
  EXPECT_EQ(count(), 0);
  {
    auto tx = Transaction::Begin(std::move(*pool->Acquire()));
    ASSERT_TRUE(tx->Exec("insert into t values ($1)", MakeParams(2)));
    ASSERT_TRUE(tx->Commit());
    EXPECT_FALSE(tx->Exec("select 1"));
  }
  EXPECT_EQ(count(), 1);
}

// The owner of an ended transaction may go on to borrow a session while the object lives; with
// the session still held, a pool of one would wait for itself until the acquire limit.
TEST_F(TransactionTest, EndingATransactionReturnsItsSessionAtOnce) {
  auto pool = make(1);
  for (const bool commit : {true, false}) {
    auto tx = Transaction::Begin(std::move(*pool->Acquire()));
    ASSERT_TRUE(tx);
    ASSERT_TRUE(commit ? tx->Commit() : tx->Rollback());
    EXPECT_EQ(pool->GetStats().idle, 1) << (commit ? "commit" : "rollback");
    EXPECT_TRUE(pool->Exec("select 1")) << (commit ? "commit" : "rollback");
  }
}

TEST_F(TransactionTest, CommitAfterAFailedStatementReportsTheRollback) {
  auto pool = make(1);
  ASSERT_TRUE(pool->ExecSimple("create table t (x int primary key)"));
  auto tx = Transaction::Begin(std::move(*pool->Acquire()));
  ASSERT_TRUE(tx->Exec("insert into t values (1)"));
  EXPECT_FALSE(tx->Exec("insert into t values (1)"));
  auto st = tx->Commit();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "commit unexpectedly resulted in rollback");
}

}  // namespace
}  // namespace skyvane::pg
