// The database failing under the API: a held lock and an unreachable server answer 503 within
// their limits, never a hang and never 401, and the API recovers without a restart.

#include <gtest/gtest.h>

#include <chrono>

#include "base/api/router.h"
#include "lib/pg/pool.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;

class DatabaseOutageTest : public ApiTest {
 protected:
  DatabaseOutageTest() {
    poolLimits_.lockTimeout = 300ms;
    poolLimits_.acquireTimeout = 2s;
  }
};

TEST_F(DatabaseOutageTest, HeldTableLockAnswers503UntilItGoes) {
  AddServer("m1");
  StartApi();
  auto holder = pg::Pool::Create(Url());
  ASSERT_TRUE(holder);
  auto session = (*holder)->Acquire();
  ASSERT_TRUE(session) << session.error().Text();
  ASSERT_TRUE((*session)->Exec("begin"));
  ASSERT_TRUE((*session)->Exec("lock table servers in access exclusive mode"));

  for (const char* path : {"/api/management/server", "/api/management/server/m1"}) {
    auto answer = Call("GET", path, Device());
    EXPECT_EQ(answer.status, 503) << path << ": " << answer.body;
  }

  ASSERT_TRUE((*session)->Exec("rollback"));
  EXPECT_EQ(Call("GET", "/api/management/server", Device()).status, 200);
  EXPECT_EQ(Call("GET", "/api/management/server/m1", Device()).status, 200);
}

// A phone told 401 signs its user out; a database that cannot be reached must not do that.
TEST_F(DatabaseOutageTest, UnreachableDatabaseIsNotAnUnknownDeviceToken) {
  TestDeps down("postgres://postgres@127.0.0.1:" + std::to_string(RefusingPort()) +
                    "/none?sslmode=disable&connect_timeout=2",
                {.acquireTimeout = 2s}, /*migrate=*/false);
  ASSERT_TRUE(down.Ok());
  down.config.oidc = App().config.oidc;
  http::Router router;
  ASSERT_TRUE(api::SetupApiRouter(router, down.Deps()));
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  http::Server server(options, router.AsHandler());
  ASSERT_TRUE(server.Start());

  http::ClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/api/management/server";
  request.headers.emplace_back("Authorization", Device());
  request.timeout = 30s;
  auto answer = http::Do(request);
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->status, 503) << answer->body;
}

}  // namespace
}  // namespace skyvane::testing
