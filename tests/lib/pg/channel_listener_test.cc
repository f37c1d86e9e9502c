#include "lib/pg/channel_listener.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/pg/pool.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::pg {
namespace {

using namespace std::chrono_literals;

class ChannelListenerTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    auto p = Pool::Create(Url());
    ASSERT_TRUE(p);
    pool_ = *p;
    auto conn = ParseConnString(Url());
    ASSERT_TRUE(conn);
    listener_ = std::make_unique<ChannelListener>(conn->params);
  }
  void TearDown() override {
    listener_.reset();
    pool_.reset();
    PgTest::TearDown();
  }

  void Notify(const std::string& channel, const std::string& payload) {
    ASSERT_TRUE(pool_->Exec("select pg_notify($1, $2)", MakeParams(channel, payload)));
  }

  // Ends the listening session from the server's side, as a restart or an operator would.
  void KillListeningSession() {
    auto killed = pool_->Exec(
        "select pg_terminate_backend(pid) from pg_stat_activity "
        "where application_name = $1 and datname = current_database()",
        MakeParams(std::string(ListenerApplicationName)));
    ASSERT_TRUE(killed) << killed.error().Text();
    ASSERT_EQ(killed->Rows(), 1);
  }

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<ChannelListener> listener_;
};

TEST_F(ChannelListenerTest, EachNotificationReachesTheSubscribersOfItsChannelOnly) {
  auto upper = listener_->Subscribe("snr_AbC");
  auto lower = listener_->Subscribe("snr_abc");
  ASSERT_TRUE(upper) << upper.error().Text();
  ASSERT_TRUE(lower) << lower.error().Text();
  EXPECT_EQ(listener_->ListeningChannels(), 2u);

  Notify("snr_abc", "lower phone");
  auto got = lower->Wait({}, 10s);
  ASSERT_TRUE(got && *got) << (got ? "timed out" : got.error().Text());
  EXPECT_EQ(**got, "lower phone");
  auto nothing = upper->Wait({}, 200ms);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // None of this held a pooled session beyond the notifying statement.
  EXPECT_EQ(pool_->GetStats().total - pool_->GetStats().idle, 0);
}

TEST_F(ChannelListenerTest, ReleasedSubscriptionsStopListeningAndStopTokensEndWaits) {
  {
    auto sub = listener_->Subscribe("snr_x");
    ASSERT_TRUE(sub);
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] { return sub->Wait(stop.get_token(), 60s); });
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    auto r = waiter.get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(listener_->Subscribers(), 0u);
  for (int i = 0; i < 500 && listener_->ListeningChannels() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(listener_->ListeningChannels(), 0u);
}

TEST_F(ChannelListenerTest, ALostSessionFailsTheWaitsUnderWayAndTheNextSubscriptionReconnects) {
  auto sub = listener_->Subscribe("snr_lost");
  ASSERT_TRUE(sub);
  auto waiter = std::async(std::launch::async, [&] { return sub->Wait({}, 60s); });
  KillListeningSession();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());

  auto again = listener_->Subscribe("snr_again");
  ASSERT_TRUE(again) << again.error().Text();
  Notify("snr_again", "back");
  auto got = again->Wait({}, 10s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "back");
}

}  // namespace
}  // namespace skyvane::pg
