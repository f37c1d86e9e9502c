// The kept server list: dropped when PostgreSQL announces a write to the servers or their
// counters, never kept from a query that ran across such an announcement, and not kept at all
// without the listening session.

#include "base/database/server_list_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "lib/pg/conninfo.h"
#include "tests/base/database/servers_fixture.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;
using database::ServerListCache;

class ServerListCacheTest : public ServerDbTest {
 protected:
  void SetUp() override {
    ServerDbTest::SetUp();
    if (HasFatalFailure()) return;
    auto conn = pg::ParseConnString(Url());
    ASSERT_TRUE(conn) << conn.error().Text();
    listener_ = std::make_unique<pg::ChannelListener>(conn->params, 16);
    cache_ = std::make_unique<ServerListCache>(*listener_);
    ASSERT_TRUE(eventually([&] { return cache_->Listening(); }));
    Sql("insert into servers (machine_id, communication_host) values ('m1', '10.0.0.1')");
    // The insert's own notice arrives a moment later and would drop the first kept list; wait
    // until a kept list survives a quiet spell.
    ASSERT_TRUE(eventually([&] {
      const std::string kept = list();
      std::this_thread::sleep_for(50ms);
      return list() == kept;
    }));
  }

  void TearDown() override {
    cache_.reset();
    listener_.reset();
    ServerDbTest::TearDown();
  }

  // The list as the cache answers it; counts the queries it ran.
  std::string list() {
    auto body = cache_->Get(0, [&]() -> Result<std::string> {
      ++fetches_;
      return "list " + std::to_string(fetches_.load());
    });
    EXPECT_TRUE(body) << body.error().Text();
    return body ? **body : "";
  }

  // Notices arrive a moment after the commit.
  static bool eventually(const std::function<bool()>& holds) {
    for (int i = 0; i < 500; ++i) {
      if (holds()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::unique_ptr<pg::ChannelListener> listener_;
  std::unique_ptr<ServerListCache> cache_;
  std::atomic<int> fetches_{0};
};

TEST_F(ServerListCacheTest, AWriteToTheServersOrTheirCountersDropsTheKeptList) {
  const char* writes[] = {
      "update servers set cost = 12 where machine_id = 'm1'",
      "insert into package_stats (server_id, update_count) values ('m1', 3)",
      "update package_stats set update_count = 4 where server_id = 'm1'",
      "insert into servers (machine_id, communication_host) values ('m2', '10.0.0.2')",
      "delete from servers where machine_id = 'm2'",
  };
  for (const char* write : writes) {
    SCOPED_TRACE(write);
    const std::string before = list();
    EXPECT_EQ(list(), before) << "kept until something changes";
    Sql(write);
    EXPECT_TRUE(eventually([&] { return list() != before; }));
  }
}

TEST_F(ServerListCacheTest, AListQueriedAcrossAnAnnouncedChangeIsNotKept) {
  auto fetchAcrossAChange = [&]() -> Result<std::string> {
    ++fetches_;
    cache_->Invalidate();  // as if the notice arrived while the query ran
    return std::string("maybe stale");
  };
  ASSERT_TRUE(cache_->Get(1, fetchAcrossAChange));
  list();
  const int afterFirst = fetches_;
  ASSERT_TRUE(cache_->Get(1, fetchAcrossAChange));
  EXPECT_EQ(fetches_, afterFirst + 1) << "the variant's answer was kept";
}

TEST_F(ServerListCacheTest, ALostListeningSessionDropsTheKeptListAndListensAgain) {
  const std::string before = list();
  // Only this test's database: other tests run beside it on the same cluster.
  Sql("select pg_terminate_backend(pid) from pg_stat_activity "
      "where application_name = 'skyvane-channel-listener' and datname = current_database() "
      "and pid <> pg_backend_pid()");
  // Changes made while the session was down were not heard; the list is queried again.
  EXPECT_TRUE(eventually([&] { return list() != before; }));
  EXPECT_TRUE(eventually([&] { return cache_->Listening(); }));
  const std::string relistened = list();
  Sql("update servers set cost = 13 where machine_id = 'm1'");
  EXPECT_TRUE(eventually([&] { return list() != relistened; }));
}

TEST_F(ServerListCacheTest, NothingIsKeptWithoutAListeningSession) {
  cache_.reset();
  auto unreachable = pg::ParseConnString("postgres://postgres@127.0.0.1:1/none?connect_timeout=1");
  ASSERT_TRUE(unreachable) << unreachable.error().Text();
  listener_ = std::make_unique<pg::ChannelListener>(unreachable->params, 16);
  cache_ = std::make_unique<ServerListCache>(*listener_);
  EXPECT_FALSE(cache_->Listening());
  const std::string first = list();
  EXPECT_NE(list(), first);
}

}  // namespace
}  // namespace skyvane::testing
