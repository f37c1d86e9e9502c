// GET /metrics on the router the process builds, over a scratch database, a fake provider and a
// fake satellite: who may read it, that what happened shows in it, and that Prometheus's own
// checker accepts it.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/health/readiness.h"
#include "base/metrics/process_metrics.h"
#include "base/metrics/route_groups.h"
#include "base/metrics/routes.h"
#include "base/server.h"
#include "lib/metrics/registry.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/promtool.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;

// The whole router as App::Start serves it: counted by route group.
class MetricsEndpointTest : public ApiTest {
 protected:
  void StartServer() {
    readiness_ = std::make_unique<health::Readiness>(App().Pool());
    readiness_->MarkServing();
    ASSERT_TRUE(base::SetupRouter(router_, App().Deps(), *readiness_));
    http::ServerOptions options;
    options.address = "127.0.0.1:0";
    server_ =
        std::make_unique<http::Server>(options, App().Metrics().Http().Wrap(router_.AsHandler()));
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    if (server_) server_->Stop();
    ApiTest::TearDown();
  }

  http::ClientResponse Get(const std::string& path, const std::string& authorization = "") {
    http::ClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
    request.timeout = 20s;
    auto answer = http::Do(request);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer.value_or(http::ClientResponse{});
  }

 private:
  std::unique_ptr<health::Readiness> readiness_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

bool has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST_F(MetricsEndpointTest, OnTheMainListenerOnlyManagementCallersReadIt) {
  StartServer();
  EXPECT_EQ(Get("/metrics").status, 401);
  EXPECT_EQ(Get("/metrics", "Bearer unknown").status, 401);
  for (const std::string& who : {Operator(), Device()}) {
    auto answer = Get("/metrics", who);
    EXPECT_EQ(answer.status, 200) << who;
    EXPECT_EQ(answer.Header("Content-Type"), metrics::TextContentType);
  }
}

TEST_F(MetricsEndpointTest, ShowsWhatHappenedAndPassesPromtool) {
  auto fake = FakeSatellite::Start();
  ASSERT_TRUE(fake) << fake.error().Text();
  // Both forms of the system-information request are refused: two exchanges, one failed server.
  (*fake)->SetDefault(Reply::Plain(500, "ERROR"));
  AddServer("m1", (*fake)->Host(), (*fake)->Port());
  AddServer("m2");  // a name that never resolves: offline after the refresh
  StartServer();

  App().Sysinfo().RefreshAll();
  App().Sysinfo().Wait();
  EXPECT_EQ(Get("/healthz").status, 200);
  EXPECT_EQ(Get("/api/management/server", Operator()).status, 200);
  EXPECT_EQ(Get("/api/management/server").status, 401);
  EXPECT_EQ(Get("/no/such/page/42").status, 200);  // the console's page

  auto answer = Get("/metrics", Operator());
  ASSERT_EQ(answer.status, 200);
  const std::string& text = answer.body;
  for (const char* line : {
           "skyvane_http_requests_total{group=\"health\",status=\"2xx\"} 1",
           "skyvane_http_requests_total{group=\"management\",status=\"2xx\"} 1",
           "skyvane_http_requests_total{group=\"management\",status=\"4xx\"} 1",
           "skyvane_http_requests_total{group=\"console\",status=\"2xx\"} 1",
           // The scrape itself is still being served.
           "skyvane_http_requests_in_flight{group=\"metrics\"} 1",
           "skyvane_satellite_exchanges_total{command=\"SYSINFO\",action=\"LIST\","
           "outcome=\"error_status\"} 2",
           // The name that never resolves is counted under what was asked of it.
           "skyvane_satellite_exchanges_total{command=\"SYSINFO\",action=\"LIST\","
           "outcome=\"unreachable\"} 2",
           "skyvane_job_servers_total{job=\"sysinfo_refresh\",outcome=\"failed\"} 2",
           "skyvane_job_run_duration_seconds_count{job=\"sysinfo_refresh\"} 1",
           "skyvane_satellites{state=\"offline\"} 2",
           "skyvane_satellites{state=\"online\"} 0",
           "skyvane_event_streams_open{stream=\"journal\"} 0",
           "skyvane_queue_items{queue=\"alert_checks\",state=\"queued\"} 0",
       }) {
    EXPECT_TRUE(has(text, line)) << line << "\nin\n" << text;
  }
  for (const char* family : {"skyvane_db_pool_sessions{state=\"in_use\"}",
                             "skyvane_db_pool_waiting ", "skyvane_db_pool_max_sessions ",
                             "skyvane_http_request_duration_seconds_bucket{group=\"health\","
                             "le=\"+Inf\"} 1",
                             "skyvane_satellite_exchange_duration_seconds_count"
                             "{command=\"SYSINFO\"} 4",
                             "skyvane_queue_items{queue=\"push_messages\",state=\"running\"}",
                             "skyvane_queue_items{queue=\"tasks\",state=\"queued\"}"}) {
    EXPECT_NE(text.find(family), std::string::npos) << family;
  }

  auto [status, printed] = PromtoolCheck(text);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(printed, "") << "promtool found problems";
  // The checker does judge: a counter without help and without its suffix fails it.
  EXPECT_NE(PromtoolCheck("# TYPE requests counter\nrequests 1\n").first, 0);
}

TEST_F(MetricsEndpointTest, AnOpenJournalStreamShowsUntilItEnds) {
  auto fake = FakeSatellite::Start();
  ASSERT_TRUE(fake) << fake.error().Text();
  (*fake)->SetDefault(Reply{.bytes = "202 STREAM\n", .hold = true, .probe = true});
  AddServer("m1", (*fake)->Host(), (*fake)->Port());
  StartServer();
  metrics::Gauge& open = *App().Metrics().Streams().journal;

  std::jthread stream([&](std::stop_token) {
    (void)Get("/api/streaming/server/m1/systemctl/ssh.service/logs", Operator());
  });
  for (int i = 0; i < 200 && open.Value() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(open.Value(), 1);
  (*fake)->Stop();  // the satellite ends the stream, and with it the browser's
  stream.join();
  EXPECT_EQ(open.Value(), 0);
}

TEST(RouteGroupTest, PathsLandInTheirGroup) {
  const std::pair<const char*, const char*> cases[] = {
      {"/api/management/server", "management"},
      {"/api/analytics/m1/cpu", "management"},
      {"/api/settings/x", "management"},
      {"/api/relay/client/available", "management"},
      {"/api/relay/config/change", "relay"},
      {"/api/streaming/navari/login", "streaming"},
      {"/api/navari/server/m1/cpu", "app"},
      {"/api/server/enroll", "satellite"},
      {"/api/server/m1/firewall", "satellite"},
      {"/api/serverless", "console"},
      {"/static/js/app.js", "static"},
      {"/healthz", "health"},
      {"/readyz", "health"},
      {"/metrics", "metrics"},
      {"/metricsx", "console"},
      {"/", "console"},
      {"/servers/m1", "console"},
  };
  const auto groups = base::RouteGroups();
  for (const auto& [path, group] : cases) {
    http::Request request;
    request.path = path;
    const std::size_t i = base::RouteGroupOf(request);
    ASSERT_LT(i, groups.size()) << path;
    EXPECT_EQ(groups[i], group) << path;
  }
}

}  // namespace
}  // namespace skyvane::testing
