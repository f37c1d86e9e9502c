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

}  // namespace
}  // namespace skyvane::testing
