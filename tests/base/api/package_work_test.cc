#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

constexpr const char* logLine = R"({"timestamp":"2026-01-01T00:00:00Z","message":"done"})";

class PackageWorkTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    auto started = FakeSatellite::Start();
    ASSERT_TRUE(started);
    satellite_ = std::move(*started);
    satellite_->On("PKGS ADD V2", Reply::Stream({logLine}));
    satellite_->On("PKGS REMOVE V2", Reply::Stream({logLine}));
    satellite_->On("PKGS UPDATE V2", Reply::Stream({logLine}));
    satellite_->On("PKGS LIST V2", Reply::Json(200, "OK", nlohmann::json::array()));
    AddServer("m1", satellite_->Host(), satellite_->Port());
    StartApi();
  }

  std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (const auto& r : satellite_->Requests()) lines.push_back(r.requestLine + " " + r.payload);
    return lines;
  }

  std::unique_ptr<FakeSatellite> satellite_;
};

TEST_F(PackageWorkTest, AppPackageRoutesAnswer202AndStartTheOperation) {
  struct Case {
    std::string path, body;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"/api/navari/server/m1/packages/install", "[]", {"PKGS ADD V2 []", "PKGS LIST V2 "}},
      {"/api/navari/server/m1/packages/remove",
       R"(["nginx"])",
       {"PKGS REMOVE V2 [\"nginx\"]", "PKGS LIST V2 "}},
      {"/api/navari/server/m1/packages/update", "", {"PKGS UPDATE V2 ", "PKGS LIST V2 "}},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Call("PUT", c.path, Device(), c.body);
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "");
    App().Packages().Wait();
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(requestLines(), expected);
  }
}

TEST_F(PackageWorkTest, AppPackageBodiesThatAreNotListsOfTextsStartNothing) {
  for (const std::string body : {"", "{}", R"(["a", 1])", "[", R"("nginx")"}) {
    SCOPED_TRACE(body);
    auto r = Call("PUT", "/api/navari/server/m1/packages/install", Device(), body);
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.body, ::testing::HasSubstr(R"("message":"Failed to decode request body")"));
  }
  App().Packages().Wait();
  EXPECT_TRUE(satellite_->Requests().empty());
}

TEST_F(PackageWorkTest, UpdateOfAllServersSkipsOfflineAndBusyServers) {
  AddServer("offline");
  AddServer("busy");
  ASSERT_TRUE(Db().Exec("update servers set is_online = false where machine_id = 'offline'"));
  ASSERT_TRUE(Db().Exec("update servers set status = 2 where machine_id = 'busy'"));

  auto r = Call("PUT", "/api/management/server/all/package/update", Operator());
  EXPECT_EQ(r.status, 202);
  App().Packages().Wait();
  EXPECT_EQ(requestLines(), (std::vector<std::string>{"PKGS UPDATE V2 ", "PKGS LIST V2 "}));
  EXPECT_EQ(LoadServer("m1")->status, database::PackageStatusIdle);
}

TEST_F(PackageWorkTest, ASecondOperationOnABusyServerAnswers409AndStartsNothing) {
  ASSERT_TRUE(Db().Exec("update servers set status = 1, status_since = now()"));
  struct Case {
    std::string path, body;
    std::string token;
  };
  const Case cases[] = {
      {"/api/navari/server/m1/packages/update", "", Device()},
      {"/api/navari/server/m1/packages/install", R"(["nginx"])", Device()},
      {"/api/navari/server/m1/packages/remove", R"(["nginx"])", Device()},
      {"/api/management/server/m1/package/transaction", R"({"update":true})", Operator()},
      {"/api/management/server/m1/package/transaction", R"({"install":["nginx"]})", Operator()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = Call("PUT", c.path, c.token, c.body);
    EXPECT_EQ(r.status, 409);
    EXPECT_THAT(r.body, ::testing::HasSubstr("A package operation is already running"));
  }
  App().Packages().Wait();
  EXPECT_TRUE(satellite_->Requests().empty());
  EXPECT_EQ(LoadServer("m1")->status, database::PackageStatusInstalling);
}

TEST_F(PackageWorkTest, WorkThatCannotBeQueuedAnswers503AndLeavesTheServerIdle) {
  App().Packages().Stop();  // as at shutdown: nothing more is queued
  struct Case {
    std::string path, body;
    std::string token;
  };
  const Case cases[] = {
      {"/api/navari/server/m1/packages/update", "", Device()},
      {"/api/navari/server/m1/packages/install", R"(["nginx"])", Device()},
      {"/api/management/server/m1/package/transaction", R"({"uninstall":["nginx"]})", Operator()},
      {"/api/management/server/all/package/update", "", Operator()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Call("PUT", c.path, c.token, c.body);
    EXPECT_EQ(r.status, 503);
    EXPECT_THAT(r.body, ::testing::HasSubstr("Package work cannot be queued"));
    EXPECT_EQ(LoadServer("m1")->status, database::PackageStatusIdle);
  }
  EXPECT_TRUE(satellite_->Requests().empty());
}

TEST_F(PackageWorkTest, UpdateOfAllServersClaimsEveryServerBeforeItWalksThem) {
  AddServer("m2");
  // The first server's update runs until the work is stopped.
  Reply endless = Reply::Raw("202 STREAM\n\n\n");
  endless.hold = true;
  satellite_->On("PKGS UPDATE V2", endless);
  auto r = Call("PUT", "/api/management/server/all/package/update", Operator());
  EXPECT_EQ(r.status, 202);
  ASSERT_TRUE(satellite_->WaitForRequests(1, std::chrono::seconds(5)));
  // The second server waits its turn claimed: another "update all", an app request or the
  // hourly refresh leaves it alone meanwhile.
  EXPECT_EQ(LoadServer("m2")->status, database::PackageStatusUpdating);
  auto second = Call("PUT", "/api/navari/server/m2/packages/update", Device());
  EXPECT_EQ(second.status, 409);

  App().Packages().Stop();
  App().Packages().Wait();
  EXPECT_EQ(requestLines(), std::vector<std::string>{"PKGS UPDATE V2 "});
  EXPECT_EQ(LoadServer("m1")->status, database::PackageStatusIdle);
  EXPECT_EQ(LoadServer("m2")->status, database::PackageStatusIdle);
}

}  // namespace
}  // namespace skyvane::testing
