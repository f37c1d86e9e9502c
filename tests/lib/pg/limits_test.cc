// Time limits of the pool and its sessions, and statements cancelled by their caller's stop
// token: each ends a wait that would otherwise last, with the kind callers react to, and leaves
// the pool working afterwards.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/pg/errors.h"
#include "lib/pg/pool.h"
#include "lib/pg/transaction.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::pg {
namespace {

using namespace std::chrono_literals;

class LimitsTest : public testing::PgTest {
 protected:
  std::shared_ptr<Pool> make(PoolLimits limits, int maxConns = 2) {
    const std::string sep = Url().find('?') == std::string::npos ? "?" : "&";
    auto pool = Pool::Create(Url() + sep + "pool_max_conns=" + std::to_string(maxConns), limits);
    EXPECT_TRUE(pool) << pool.error().Text();
    return pool ? *pool : nullptr;
  }

  static std::string show(Pool& pool, const std::string& setting) {
    auto r = pool.Exec("select current_setting($1)", MakeParams(setting));
    return r ? std::string(r->Text(0, 0)) : r.error().Text();
  }

  static int64_t backendPid(Connection& conn) {
    auto r = conn.Exec("select pg_backend_pid()");
    return r ? *r->As<int64_t>(0, 0) : -1;
  }
};

TEST_F(LimitsTest, EverySessionStartsWithTheLimitsUnlessTheStringSetsItsOwn) {
  auto pool =
      make({.statementTimeout = 1500ms, .lockTimeout = 700ms, .idleInTransactionTimeout = 0ms});
  EXPECT_EQ(show(*pool, "statement_timeout"), "1500ms");
  EXPECT_EQ(show(*pool, "lock_timeout"), "700ms");
  EXPECT_EQ(show(*pool, "idle_in_transaction_session_timeout"), "0");
  EXPECT_EQ(show(*pool, "DateStyle"), "ISO, MDY");

  auto own = Pool::Create(Url() + "&options=-c%20statement_timeout%3D5000", PoolLimits{});
  ASSERT_TRUE(own);
  EXPECT_EQ(show(**own, "statement_timeout"), "5s");
  EXPECT_EQ(show(**own, "lock_timeout"), "10s");
  EXPECT_EQ(show(**own, "idle_in_transaction_session_timeout"), "1min");
}

TEST_F(LimitsTest, AHeldTableLockEndsTheStatementTimedOutAndNothingStaysStuck) {
  // The statement limit is a backstop: the lock limit must be what ends the wait.
  auto pool = make({.statementTimeout = 20s, .lockTimeout = 200ms});
  ASSERT_TRUE(pool->ExecSimple("create table t (x int); insert into t values (1)"));

  auto other = Pool::Create(Url());
  ASSERT_TRUE(other);
  auto holder = Transaction::Begin(std::move(*(*other)->Acquire()));
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->ExecSimple("lock table t in access exclusive mode"));

  for (const char* sql : {"select count(*) from t", "update t set x = 2"}) {
    auto r = pool->Exec(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().Kind(), ErrorKind::TimedOut) << r.error().Text();
    EXPECT_EQ(r.error().SqlState(), LockNotAvailable);
  }

  ASSERT_TRUE(holder->Rollback());
  auto r = pool->Exec("update t set x = 3");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->RowsAffected(), 1);
}

// The server reports 57014 for both a cancel request and the statement limit; the kind says
// which of the two ended the statement.
TEST_F(LimitsTest, AStopTokenCancelsARunningStatementAndTheSessionStaysInUse) {
  auto pool = make({}, 1);
  auto conn = pool->Acquire();
  ASSERT_TRUE(conn);
  const auto pid = backendPid(**conn);

  std::stop_source stop;
  auto stopper = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto r = (*conn)->Exec("select pg_sleep(30)", {}, stop.get_token());
  stopper.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), ErrorKind::Cancelled) << r.error().Text();
  EXPECT_EQ(r.error().SqlState(), QueryCanceled);
  // Once stopped, nothing more is sent.
  r = (*conn)->ExecSimple("select 1", stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), ErrorKind::Cancelled);

  EXPECT_FALSE((*conn)->Broken());
  EXPECT_EQ(backendPid(**conn), pid);
  ASSERT_TRUE((*conn)->ExecSimple("set statement_timeout = '200ms'"));
  r = (*conn)->Exec("select pg_sleep(30)", {}, std::stop_source().get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), ErrorKind::TimedOut) << r.error().Text();
  EXPECT_EQ(r.error().SqlState(), QueryCanceled);
  EXPECT_EQ(backendPid(**conn), pid);
}

TEST_F(LimitsTest, AStopTokenCancelsAStatementOfATransaction) {
  auto pool = make({}, 1);
  ASSERT_TRUE(pool->ExecSimple("create table t (x int)"));
  std::stop_source stop;
  {
    auto tx = Transaction::Begin(std::move(*pool->Acquire()), stop.get_token());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("insert into t values (1)"));
    auto stopper = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    // The sleep is the second statement of the string: the token covers every one of them.
    auto r = tx->ExecSimple("select 1; select pg_sleep(30)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), ErrorKind::Cancelled) << r.error().Text();
  }
  auto count = pool->Exec("select count(*) from t");
  ASSERT_TRUE(count) << count.error().Text();
  EXPECT_EQ(*count->As<int>(0, 0), 0);
  EXPECT_EQ(pool->GetStats().total, 1);
}

TEST_F(LimitsTest, ASessionLeftIdleInATransactionIsEndedAndReplaced) {
  auto pool = make({.idleInTransactionTimeout = 200ms}, 1);
  ASSERT_TRUE(pool->ExecSimple("create table t (x int)"));
  {
    auto tx = Transaction::Begin(std::move(*pool->Acquire()));
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("insert into t values (1)"));
    std::this_thread::sleep_for(600ms);
    auto r = tx->Exec("insert into t values (2)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), ErrorKind::TimedOut) << r.error().Text();
    EXPECT_EQ(r.error().SqlState(), IdleInTransactionTimeout);
  }
  auto count = pool->Exec("select count(*) from t");
  ASSERT_TRUE(count) << count.error().Text();
  EXPECT_EQ(*count->As<int>(0, 0), 0);
}

TEST_F(LimitsTest, AnExhaustedPoolAnswersUnavailableAfterTheAcquireLimit) {
  // The limit covers connecting too, so it leaves a busy machine time to open the first session.
  auto pool = make({.acquireTimeout = 1s}, 1);
  auto held = pool->Acquire();
  ASSERT_TRUE(held);
  auto r = pool->Exec("select 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), ErrorKind::Unavailable) << r.error().Text();
  EXPECT_EQ(r.error().SqlState(), "");

  { auto release = std::move(*held); }
  EXPECT_TRUE(pool->Exec("select 1"));
}

}  // namespace
}  // namespace skyvane::pg
