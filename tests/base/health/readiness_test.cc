// The health endpoints over a real connection, with the verdicts of a real PostgreSQL.

#include "base/health/readiness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/health/routes.h"
#include "lib/http/client.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "lib/pg/connection.h"
#include "lib/pg/pool.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::health {
namespace {

using namespace std::chrono_literals;

// The two routes on a server of their own, the readiness probing the pool on `url`.
class Probed {
 public:
  Probed(const std::string& url, std::chrono::milliseconds reuseFor) {
    auto pool = pg::Pool::Create(url);
    EXPECT_TRUE(pool) << pool.error().Text();
    if (!pool) return;
    pool_ = std::move(*pool);
    readiness_ = std::make_unique<Readiness>(*pool_, reuseFor);
    SetupRoutes(router_, *readiness_);
    http::ServerOptions options;
    options.address = "127.0.0.1:0";
    server_ = std::make_unique<http::Server>(options, router_.AsHandler());
    EXPECT_TRUE(server_->Start());
  }

  Readiness& Ready() { return *readiness_; }

  http::ClientResponse Get(const std::string& path) {
    http::ClientRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    request.timeout = 20s;
    auto response = http::Do(request);
    EXPECT_TRUE(response) << response.error().Text();
    return response.value_or(http::ClientResponse{});
  }

 private:
  std::shared_ptr<pg::Pool> pool_;
  std::unique_ptr<Readiness> readiness_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

class HealthTest : public testing::PgTest {
 protected:
  // Refuses or admits new sessions to the scratch database and ends the ones it has: to the
  // process, the database went away or came back.
  void SetReachable(bool reachable) {
    if (name_.empty()) {
      auto own = pg::Pool::Create(Url());
      ASSERT_TRUE(own) << own.error().Text();
      auto row = (*own)->ExecSimple("select current_database()");
      ASSERT_TRUE(row) << row.error().Text();
      name_ = std::string(row->Text(0, 0));
    }
    auto admin = pg::Pool::Create(testing::TestServerUrl());
    ASSERT_TRUE(admin) << admin.error().Text();
    auto allow = (*admin)->ExecSimple("alter database " + pg::QuoteIdentifier(name_) +
                                      " with allow_connections " + (reachable ? "true" : "false"));
    ASSERT_TRUE(allow) << allow.error().Text();
    if (!reachable) {
      auto ended = (*admin)->Exec(
          "select pg_terminate_backend(pid) from pg_stat_activity where datname = $1", {name_});
      ASSERT_TRUE(ended) << ended.error().Text();
    }
  }

 private:
  std::string name_;
};

TEST_F(HealthTest, ReadinessFollowsThePhaseOfTheProcess) {
  Probed probed(Url(), 0ms);
  struct Case {
    void (*mark)(Readiness&);
    int status;
    const char* body;
  };
  const Case cases[] = {
      {[](Readiness&) {}, 503, "not ready: starting\n"},
      {[](Readiness& r) { r.MarkServing(); }, 200, "ready\n"},
      {[](Readiness& r) { r.MarkShuttingDown(); }, 503, "not ready: shutting down\n"},
      // Shutting down is final.
      {[](Readiness& r) { r.MarkServing(); }, 503, "not ready: shutting down\n"},
  };
  for (const Case& c : cases) {
    c.mark(probed.Ready());
    auto ready = probed.Get("/readyz");
    EXPECT_EQ(ready.status, c.status) << c.body;
    EXPECT_EQ(ready.body, c.body);
    EXPECT_EQ(ready.Header("Cache-Control"), "no-store");
    // Alive whatever the phase.
    auto alive = probed.Get("/healthz");
    EXPECT_EQ(alive.status, 200);
    EXPECT_EQ(alive.body, "ok\n");
  }
}

TEST_F(HealthTest, ADatabaseThatGoesAwayMakesTheProcessNotReadyUntilItReturns) {
  Probed probed(Url(), 0ms);
  probed.Ready().MarkServing();
  EXPECT_EQ(probed.Get("/readyz").status, 200);

  SetReachable(false);
  auto gone = probed.Get("/readyz");
  EXPECT_EQ(gone.status, 503);
  EXPECT_EQ(gone.body, "not ready: database unreachable\n");
  EXPECT_EQ(probed.Get("/healthz").status, 200);

  SetReachable(true);
  EXPECT_EQ(probed.Get("/readyz").status, 200);
}

TEST_F(HealthTest, AVerdictIsReusedWithinItsPeriod) {
  Probed probed(Url(), std::chrono::hours(1));
  probed.Ready().MarkServing();
  EXPECT_EQ(probed.Get("/readyz").status, 200);
  SetReachable(false);
  // Within the period no statement runs, so the database is not asked.
  EXPECT_EQ(probed.Get("/readyz").status, 200);
  // The phase is never reused: shutting down shows at once.
  probed.Ready().MarkShuttingDown();
  EXPECT_EQ(probed.Get("/readyz").status, 503);
  SetReachable(true);
}

TEST(HealthNoServerTest, AnUnreachableServerIsNotReady) {
  // Nothing listens on port 1 of loopback: the connection is refused at once.
  Probed probed("postgres://skyvane@127.0.0.1:1/skyvane?connect_timeout=2", 0ms);
  probed.Ready().MarkServing();
  auto ready = probed.Get("/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "not ready: database unreachable\n");
}

}  // namespace
}  // namespace skyvane::health
