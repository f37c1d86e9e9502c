#include "lib/pg/channel_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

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
    listener_ = std::make_unique<ChannelListener>(conn->params, 16);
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

// A channel that fires faster than its subscriber reads holds one payload, the latest, however
// many notifications arrived meanwhile.
TEST_F(ChannelListenerTest, NotificationsNotYetTakenAreMergedIntoTheLatest) {
  auto sub = listener_->Subscribe("servers_changed");
  auto marker = listener_->Subscribe("marker");
  ASSERT_TRUE(sub) << sub.error().Text();
  ASSERT_TRUE(marker) << marker.error().Text();
  ASSERT_TRUE(pool_->Exec(
      "select pg_notify('servers_changed', 'change ' || i) from generate_series(1, 5000) i"));
  // Transactions are delivered in commit order: once the marker is here, so is the batch.
  Notify("marker", "after the batch");
  auto arrived = marker->Wait({}, 10s);
  ASSERT_TRUE(arrived && *arrived);

  auto got = sub->Wait({}, 1s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "change 5000");
  auto nothing = sub->Wait({}, 200ms);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing) << "left over: " << **nothing;
}

// A session that cannot be opened holds the subscriptions waiting for it; past the bound, more
// are refused at once instead of queueing without end.
TEST(ChannelListenerBounds, SubscriptionsWaitingForTheSessionAreBounded) {
  // A peer that accepts the connection and never answers keeps the session opening.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 64), 0);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  auto silent = ParseConnString(
      "postgres://postgres@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/none");
  ASSERT_TRUE(silent) << silent.error().Text();
  {
    ChannelListener listener(silent->params, 2);
    std::stop_source stop;
    std::vector<std::future<Result<Subscription>>> waiting;
    for (int i = 0; i < 8; ++i) {
      waiting.push_back(std::async(std::launch::async, [&, i] {
        return listener.Subscribe("snr_" + std::to_string(i), stop.get_token());
      }));
    }
    int refused = 0;
    for (auto& w : waiting) {
      if (w.wait_for(500ms) != std::future_status::ready) continue;
      auto sub = w.get();
      ASSERT_FALSE(sub);
      EXPECT_EQ(sub.error().Kind(), ErrorKind::Unavailable) << sub.error().Text();
      ++refused;
    }
    // At most one batch of two is with the session and two more wait; the others were refused.
    EXPECT_GE(refused, 8 - 4);
    stop.request_stop();
    waiting.clear();
  }
  ::close(fd);
}

}  // namespace
}  // namespace skyvane::pg
