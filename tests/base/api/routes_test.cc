// The management route table from outside: every route reaches its handler through its group's
// steps in their order, and the matching rules decide between overlapping paths.

#include <gtest/gtest.h>

#include <string>

#include "tests/base/api/api_fixture.h"

namespace skyvane::testing {
namespace {

// One row per route. Every route must first refuse an anonymous call, then give the device token
// and the operator token the same status.
struct RouteCase {
  const char* method;
  const char* path;             // "m1" is an enrolled server
  int withCredentials;          // the same for an operator token and a device token
  bool recreateServer = false;  // the call deletes the server
};

// With credentials, routes whose feature is not built yet answer 501; the others answer as
// their handlers do for a request without body. The pairing stream, which waits for a phone,
// has its own tests (pairing_test.cc).
const RouteCase routeTable[] = {
    {"GET", "/api/management/server", 200},
    {"GET", "/api/management/server/m1", 200},
    {"PUT", "/api/management/server/m1", 400},
    {"DELETE", "/api/management/server/m1", 204, true},
    {"POST", "/api/management/server/m1/execute", 400},
    {"PUT", "/api/management/server/m1/auto-update", 204},
    {"DELETE", "/api/management/server/m1/auto-update", 204},
    {"PUT", "/api/management/server/m1/relay", 400},
    {"GET", "/api/management/server/m1/firewall", 200},
    {"PUT", "/api/management/server/m1/firewall", 500},
    {"DELETE", "/api/management/server/m1/firewall", 500},
    {"PUT", "/api/management/server/m1/firewall/sync", 500},
    {"DELETE", "/api/management/server/m1/firewall/sync", 204},
    {"PUT", "/api/management/server/m1/firewall/rules", 400},
    {"GET", "/api/management/server/m1/package/installed", 200},
    {"GET", "/api/management/server/m1/package/available", 200},
    {"PUT", "/api/management/server/m1/package/transaction", 400},
    {"GET", "/api/management/server/m1/container", 200},
    {"POST", "/api/management/server/m1/container", 400},
    {"PUT", "/api/management/server/m1/container/web", 400},
    {"GET", "/api/management/server/m1/container/web", 500},
    {"DELETE", "/api/management/server/m1/container/web", 500},
    {"PUT", "/api/management/server/m1/container/web/pull", 500},
    {"PUT", "/api/management/server/m1/container/web/start", 500},
    {"PUT", "/api/management/server/m1/container/web/stop", 500},
    {"PUT", "/api/management/server/m1/container/web/restart", 500},
    {"GET", "/api/management/server/m1/container/web/nginx/logs", 500},
    {"GET", "/api/management/server/m1/container-recurring", 200},
    {"POST", "/api/management/server/m1/container-recurring", 400},
    {"PUT", "/api/management/server/m1/container-recurring/7", 400},
    {"DELETE", "/api/management/server/m1/container-recurring/7", 404},
    {"GET", "/api/management/server/m1/container-recurring/7/runs", 200},
    {"GET", "/api/management/server/m1/container-recurring/7/runs/3/logs", 200},
    {"GET", "/api/management/server/m1/log", 200},
    {"DELETE", "/api/management/server/m1/log", 204},
    {"GET", "/api/management/server/m1/systemctl", 500},
    {"PUT", "/api/management/server/m1/systemctl/nginx.service/restart", 500},
    {"PUT", "/api/management/server/m1/systemctl/nginx.service/start", 500},
    {"PUT", "/api/management/server/m1/systemctl/nginx.service/stop", 500},
    {"PUT", "/api/management/server/m1/systemctl/nginx.service/enable", 500},
    {"PUT", "/api/management/server/m1/systemctl/nginx.service/disable", 500},
    {"GET", "/api/management/server/m1/systemctl/nginx.service/logs", 500},
    {"POST", "/api/management/server/docker/compose", 422},
    {"PUT", "/api/management/server/all/package/update", 202},
    {"GET", "/api/management/jobrunner", 200},
    {"GET", "/api/streaming/server/m1/systemctl/nginx.service/logs", 200},
    {"GET", "/api/streaming/server/m1/docker/web/nginx/logs", 200},
    {"GET", "/api/management/global-firewall", 200},
    {"PUT", "/api/management/global-firewall", 400},
    {"GET", "/api/management/navari/device", 200},
    {"DELETE", "/api/management/navari/device/999999", 404},
    {"GET", "/api/analytics/m1/cpu", 200},
    {"GET", "/api/analytics/m1/memory", 200},
    {"GET", "/api/analytics/m1/disk", 200},
    {"GET", "/api/analytics/m1/block-device", 200},
    {"GET", "/api/analytics/m1/cpu/alerts", 200},
    {"GET", "/api/analytics/m1/memory/alerts", 200},
    {"GET", "/api/analytics/m1/disk/alerts", 200},
    {"GET", "/api/analytics/m1/block-device/alerts", 200},
    {"GET", "/api/settings/registrationkey", 200},
    {"GET", "/api/relay/client", 500},  // no relay configured
    {"GET", "/api/relay/client/available", 500},
};

// Only m1 is enrolled, and it is added before the API starts; no relay settings are made.
class RoutesTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    AddServer("m1");
    StartApi();
  }
};

// For every row, the anonymous call gets 401 as plain text before any handler or lookup.
// Management routes that answer with a body answer with JSON, whichever token is used.
TEST_F(RoutesTest, EveryRouteIsGuardedAndReachesItsHandler) {
  for (const RouteCase& route : routeTable) {
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    auto anonymous = Call(route.method, route.path);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.Header("Content-Type"), "text/plain; charset=utf-8");

    for (const std::string& credentials : {Device(), Operator()}) {
      SCOPED_TRACE(credentials);
      // The DELETE of m1 removes it. Without this re-add, the device call's 204 would leave the
      // operator call a 404 where the table says 204.
      if (route.recreateServer && !LoadServer("m1")) AddServer("m1");
      auto answer = Call(route.method, route.path, credentials);
      EXPECT_EQ(answer.status, route.withCredentials) << answer.body;
      if (answer.status != 204 && std::string(route.path).starts_with("/api/management")) {
        EXPECT_EQ(answer.Header("Content-Type"), "application/json");
      }
    }
    // Adds m1 back after the operator's delete, so that the rows after this one still find m1.
    if (route.recreateServer && !LoadServer("m1")) AddServer("m1");
  }
}

TEST_F(RoutesTest, ServerRoutesAuthenticateBeforeTheLookupExceptAnalytics) {
  // Each path names an unknown server. The anonymous call still gets 401, which shows the token is
  // checked before the lookup; the operator call then gets 404 with the lookup's message.
  const char* perServer[] = {
      "/api/management/server/nosuch",
      "/api/management/server/nosuch/systemctl",
      "/api/streaming/server/nosuch/docker/web/nginx/logs",
  };
  for (const char* path : perServer) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Call("GET", path).status, 401);
    auto answer = Call("GET", path, Operator());
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "{\"message\":\"Server not found\"}\n");
  }

  // The analytics group looks the server up first: a stranger learns whether it exists.
  auto missing = Call("GET", "/api/analytics/nosuch/cpu");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"message\":\"Server not found\"}\n");
  // m1 exists, so the analytics lookup passes and its guard answers 401.
  EXPECT_EQ(Call("GET", "/api/analytics/m1/cpu").status, 401);
}

TEST_F(RoutesTest, MatchingOrderAndMethods) {
  // "docker" is a machine id here: the per-server group is tried first.
  auto docker = Call("GET", "/api/management/server/docker", Operator());
  EXPECT_EQ(docker.status, 404);
  EXPECT_EQ(docker.body, "{\"message\":\"Server not found\"}\n");

  // A known path with another method: 405 with an empty body, before any guard.
  for (auto [method, path] : {std::pair{"PATCH", "/api/management/server/m1"},
                              std::pair{"GET", "/api/management/server/m1/execute"},
                              std::pair{"POST", "/api/settings/registrationkey"},
                              std::pair{"DELETE", "/api/analytics/m1/cpu"}}) {
    SCOPED_TRACE(std::string(method) + " " + path);
    auto answer = Call(method, path);
    EXPECT_EQ(answer.status, 405);
    EXPECT_TRUE(answer.body.empty());
  }
  // An unknown path under /api/management gets 404 even with an operator token.
  EXPECT_EQ(Call("GET", "/api/management/unknown", Operator()).status, 404);
}

TEST_F(RoutesTest, JobRunnerAndSettings) {
  // A device token reads the job runner list, which is empty here; JSON bodies end with a newline.
  auto jobs = Call("GET", "/api/management/jobrunner", Device());
  EXPECT_EQ(jobs.body, "{\"jobrunner\":[]}\n");

  auto key = Call("GET", "/api/settings/registrationkey", Operator());
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.body, "\"enrol-key-123\"\n");

  // Key names match exactly, so "RegistrationKey" is as unknown as "other"; both get 404 with the
  // key message.
  for (const char* other : {"/api/settings/other", "/api/settings/RegistrationKey"}) {
    auto answer = Call("GET", other, Operator());
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "{\"message\":\"Key not found\"}\n");
  }
}

}  // namespace
}  // namespace skyvane::testing
