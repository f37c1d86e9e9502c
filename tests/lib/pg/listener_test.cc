/*
 * Tests that a Listener made from a pool is woken by a notification sent through that pool, and
 * that a wait ends with an empty result when its stop token fires or its time limit passes. It
 * also checks that the session goes back to the pool with no channels still subscribed. Each test
 * gets its own pool, built in SetUp from the fixture's URL.
 */
#include "lib/pg/listener.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/pg_fixture.h"

namespace skyvane::pg {
namespace {

using namespace std::chrono_literals;

class ListenerTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    auto p = Pool::Create(Url());
    ASSERT_TRUE(p);
    pool_ = *p;
  }
  std::shared_ptr<Pool> pool_;
};

TEST_F(ListenerTest, NotifyWakesTheWait) {
  // The channel name holds a space and double quotes, and the notification must come back under
  // exactly that name.
  auto listener = Listener::Listen(*pool_, "pairing \"1\"");
  ASSERT_TRUE(listener) << listener.error().Text();
  auto waiter =
      std::async(std::launch::async, [&] { return listener->Wait(std::stop_token{}, 10s); });
  // This gives the waiter time to enter Wait, so the notify wakes a wait already under way.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(pool_->Exec("select pg_notify($1, $2)", MakeParams("pairing \"1\"", "paired")));
  auto n = waiter.get();
  ASSERT_TRUE(n) << n.error().Text();
  ASSERT_TRUE(n->has_value());
  EXPECT_EQ((*n)->channel, "pairing \"1\"");
  EXPECT_EQ((*n)->payload, "paired");
}

TEST_F(ListenerTest, StopTokenEndsTheWait) {
  auto listener = Listener::Listen(*pool_, "c");
  ASSERT_TRUE(listener);
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return listener->Wait(stop.get_token()); });
  // With no time limit, the wait is still blocked after 100ms, so only the stop can end it.
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  auto n = waiter.get();
  ASSERT_TRUE(n);
  // A stop is not an error: the result succeeds but holds no notification.
  EXPECT_FALSE(n->has_value());
}

TEST_F(ListenerTest, TimeoutEndsTheWaitAndTheSessionStopsListening) {
  int64_t pid;
  {
    auto listener = Listener::Listen(*pool_, "c");
    ASSERT_TRUE(listener);
    auto n = listener->Wait(std::stop_token{}, 20ms);
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->has_value());
  }
  // The session went back to the pool without its subscription.
  auto conn = pool_->Acquire();
  ASSERT_TRUE(conn);
  // No channels are listed, so no subscription outlived the Listener.
  auto r = (*conn)->Exec("select count(*) from pg_listening_channels()");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->As<int>(0, 0), 0);
  pid = *(*conn)->Exec("select pg_backend_pid()")->As<int64_t>(0, 0);
  EXPECT_GT(pid, 0);
}

}  // namespace
}  // namespace skyvane::pg
