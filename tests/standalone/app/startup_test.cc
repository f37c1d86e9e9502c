// The real binary: start-up order and its log lines, and the failures that end the process.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/database/migrate.h"
#include "base/database/servers.h"
#include "lib/http/client.h"
#include "tests/standalone/app/child_process.h"
#include "tests/support/fake_oidc.h"
#include "tests/support/fake_push.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/promtool.h"

namespace skyvane {
namespace {

using namespace std::chrono_literals;

using testing::ServerProcess;

int freePort() { return testing::FreePort(); }

class StartupTest : public testing::PgTest {
 protected:
  std::vector<std::string> Env(const std::string& issuer, int port) {
    return {"DATABASE_URL=" + Url(),
            "GOOGLE_APPLICATION_CREDENTIALS=" + push_.CredentialsFile(),
            "FCM_API_URL=" + push_.ApiUrl(),
            "OIDC_ISSUER=" + issuer,
            "OIDC_SERVER_CLIENT_ID=skyvane-server",
            "OIDC_SERVER_CLIENT_SECRET=secret",
            "LISTEN_ADDRESS=127.0.0.1:" + std::to_string(port),
            "ENV=dev",
            "PATH=/usr/bin:/bin"};
  }

  testing::FakePush push_;
};

TEST_F(StartupTest, LogsTheStartUpStepsInOrderAndServes) {
  testing::FakeOidc provider;
  const int port = freePort();
  ServerProcess server(Env(provider.Issuer(), port));
  const std::string serving = "msg=\"Serving at 127.0.0.1:" + std::to_string(port) + "\"";
  ASSERT_TRUE(server.WaitFor(serving)) << server.Output();
  ASSERT_TRUE(server.WaitFor("msg=\"Setting up job runner\"")) << server.Output();

  const std::string out = server.Output();
  const auto preparing = out.find("msg=\"Preparing the database\"");
  const auto firebase = out.find("msg=\"Setting up firebase\"");
  EXPECT_EQ(out.find("msg="), preparing) << "the first record";
  EXPECT_LT(preparing, firebase);
  EXPECT_LT(firebase, out.find(serving));
  EXPECT_LT(firebase, out.find("msg=\"Setting up job runner\""));
  EXPECT_FALSE(server.Exited()) << out;

  // The probes of load balancers and Kubernetes, without a sign-in, ahead of the console page.
  for (const auto& [path, body] : {std::pair{"/healthz", "ok\n"}, {"/readyz", "ready\n"}}) {
    http::ClientRequest probe;
    probe.url = "http://127.0.0.1:" + std::to_string(port) + path;
    probe.timeout = 10s;
    auto answer = http::Do(probe);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->status, 200) << path << ": " << answer->body;
    EXPECT_EQ(answer->body, body) << path;
  }
}

// With a listener of its own, /metrics answers there without a sign-in and nowhere else.
TEST_F(StartupTest, MetricsOnTheirOwnListenerPassPromtool) {
  testing::FakeOidc provider;
  const int port = freePort();
  const int metricsPort = freePort();
  auto env = Env(provider.Issuer(), port);
  env.push_back("METRICS_LISTEN_ADDRESS=127.0.0.1:" + std::to_string(metricsPort));
  ServerProcess server(env);
  ASSERT_TRUE(
      server.WaitFor("msg=\"Serving metrics at 127.0.0.1:" + std::to_string(metricsPort) + "\""))
      << server.Output();
  ASSERT_TRUE(server.WaitFor("msg=\"Setting up job runner\"")) << server.Output();

  auto get = [](int at, const std::string& path) {
    http::ClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(at) + path;
    request.timeout = 10s;
    auto answer = http::Do(request);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer.value_or(http::ClientResponse{});
  };
  EXPECT_EQ(get(port, "/healthz").status, 200);
  auto scrape = get(metricsPort, "/metrics");
  ASSERT_EQ(scrape.status, 200) << scrape.body;
  EXPECT_NE(scrape.body.find("skyvane_http_requests_total{group=\"health\",status=\"2xx\"} 1\n"),
            std::string::npos)
      << scrape.body;
  EXPECT_NE(scrape.body.find("skyvane_db_pool_sessions{state=\"idle\"}"), std::string::npos);
  auto [status, printed] = testing::PromtoolCheck(scrape.body);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(printed, "");
  // Not on the main listener, where it would be the console's page; nothing else on its own.
  EXPECT_EQ(get(port, "/metrics").Header("Content-Type").find("text/plain"), std::string::npos);
  EXPECT_EQ(get(metricsPort, "/healthz").status, 404);
}

// SIGTERM while a refresh waits for a satellite and a request is being served: the process ends
// with status 0 within its grace period, and nothing of the refresh is written.
TEST_F(StartupTest, TerminationEndsInOrderWithNothingHalfWritten) {
  testing::FakeOidc provider;
  auto satellite = testing::FakeSatellite::Start();
  ASSERT_TRUE(satellite) << satellite.error().Text();
  (*satellite)->SetDefault(testing::Reply::Silence());
  {
    auto db = database::SetupDatabase(true, Url());
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(database::CreateServerShell(*db->map, "m1", "127.0.0.1",
                                            static_cast<uint16_t>((*satellite)->Port()), "token",
                                            "hoster"));
  }
  const int port = freePort();
  auto env = Env(provider.Issuer(), port);
  env.push_back("SATELLITE_READ_TIMEOUT=10m");
  env.push_back("SHUTDOWN_GRACE_PERIOD=1s");
  ServerProcess server(env);
  ASSERT_TRUE((*satellite)->WaitForRequests(1, 60s)) << server.Output();

  const auto signalled = std::chrono::steady_clock::now();
  server.Terminate();
  EXPECT_EQ(server.WaitExit(), 0) << server.Output();
  // The refresh waited for a satellite that was never going to answer: the grace period, not
  // the ten-minute exchange limit, decided when it ended.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 30s);
  const std::string out = server.Output();
  EXPECT_NE(out.find("msg=\"Shut down\""), std::string::npos) << out;
  auto db = database::SetupDatabase(false, Url());
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ(db->map->SelectInt("select count(*) from data_point").value_or(-1), 0);
  EXPECT_EQ(db->map->SelectInt("select count(*) from servers where hostname = ''").value_or(-1), 1);
}

TEST_F(StartupTest, AnUnreachableSignInProviderEndsTheProcessAfterTheDatabaseIsReady) {
  const int closed = freePort();
  ServerProcess server(Env("http://127.0.0.1:" + std::to_string(closed), freePort()));
  EXPECT_NE(server.WaitExit(), 0);
  const std::string out = server.Output();
  EXPECT_NE(out.find("msg=\"Setting up firebase\""), std::string::npos) << out;
  EXPECT_EQ(out.find("Serving at"), std::string::npos) << out;
}

TEST_F(StartupTest, MissingPushCredentialsEndTheProcessBeforeItServes) {
  testing::FakeOidc provider;
  auto env = Env(provider.Issuer(), freePort());
  env[1] = "GOOGLE_APPLICATION_CREDENTIALS=/nonexistent/service-account.json";
  ServerProcess server(env);
  EXPECT_NE(server.WaitExit(), 0);
  const std::string out = server.Output();
  EXPECT_NE(out.find("msg=\"Setting up firebase\""), std::string::npos) << out;
  EXPECT_NE(out.find("service-account.json"), std::string::npos) << out;
  EXPECT_EQ(out.find("Serving at"), std::string::npos) << out;
}

TEST_F(StartupTest, AnUnusableDatabaseUrlEndsTheProcess) {
  testing::FakeOidc provider;
  auto env = Env(provider.Issuer(), freePort());
  env[0] = "DATABASE_URL=postgres://nobody@127.0.0.1:" + std::to_string(freePort()) + "/none";
  ServerProcess server(env);
  EXPECT_NE(server.WaitExit(), 0);
  EXPECT_EQ(server.Output().find("Setting up firebase"), std::string::npos) << server.Output();
}

// A stored schedule that no longer parses is logged and left out; the process starts and serves.
TEST_F(StartupTest, AStoredRecurringContainerThatCannotBeScheduledDoesNotStopTheStart) {
  testing::FakeOidc provider;
  {
    auto db = database::SetupDatabase(true, Url());
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(database::CreateServerShell(*db->map, "m1", "127.0.0.1", 1, "token", "hoster"));
    ASSERT_TRUE(db->map->Exec(
        "insert into recurring_container (id, schedule, name, suspended, server_id, container) "
        "values ('bad-one', 'every hour', 'broken', false, 'm1', '{\"image\":\"a\"}'), "
        "('good-one', '0 3 * * *', 'nightly', false, 'm1', '{\"image\":\"a\"}')"));
  }
  const int port = freePort();
  ServerProcess server(Env(provider.Issuer(), port));
  ASSERT_TRUE(server.WaitFor("msg=\"Failed to enqueue recurring container\"")) << server.Output();
  const std::string ready = "msg=\"Serving at 127.0.0.1:" + std::to_string(port) + "\"";
  ASSERT_TRUE(server.WaitFor(ready)) << server.Output();
  std::this_thread::sleep_for(500ms);
  const std::string out = server.Output();
  EXPECT_FALSE(server.Exited()) << out;
  EXPECT_NE(out.find("containerId=bad-one"), std::string::npos) << out;
  EXPECT_EQ(out.find("containerId=good-one"), std::string::npos) << out;
}

// With STANDALONE false outside a cluster no CronJob can be made: each stored container is
// logged and left out, and the process still starts and serves.
TEST_F(StartupTest, KubernetesModeWithoutAClusterDoesNotStopTheStart) {
  testing::FakeOidc provider;
  {
    auto db = database::SetupDatabase(true, Url());
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(database::CreateServerShell(*db->map, "m1", "127.0.0.1", 1, "token", "hoster"));
    ASSERT_TRUE(db->map->Exec(
        "insert into recurring_container (id, schedule, name, suspended, server_id, container) "
        "values ('0b7c4d2e-9a61-4f7e-8a3b-5c2d1e0f9a8b', '0 3 * * *', 'nightly', false, 'm1', "
        "'{\"image\":\"a\"}')"));
  }
  const int port = freePort();
  auto env = Env(provider.Issuer(), port);
  env.push_back("STANDALONE=false");
  ServerProcess server(env);
  const std::string ready = "msg=\"Serving at 127.0.0.1:" + std::to_string(port) + "\"";
  ASSERT_TRUE(server.WaitFor(ready)) << server.Output();
  // The stored containers are scheduled after the listener is up.
  ASSERT_TRUE(server.WaitFor("containerId=0b7c4d2e-9a61-4f7e-8a3b-5c2d1e0f9a8b"))
      << server.Output();
  const std::string out = server.Output();
  EXPECT_NE(out.find("msg=\"Recurring containers run as Kubernetes CronJobs\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("msg=\"Failed to get kubernetes config\""), std::string::npos) << out;
  EXPECT_FALSE(server.Exited()) << out;
}

}  // namespace
}  // namespace skyvane
