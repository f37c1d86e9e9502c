// The package listings, package transactions and the operation log over HTTP, against a real
// database and a scripted satellite.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/database/packages.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

nlohmann::json parse(const std::string& body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << body;
  return doc;
}

database::Package pkg(std::string name, bool installed, bool update = false) {
  database::Package p;
  p.name = std::move(name);
  p.isInstalled = installed;
  p.hasUpdate = update;
  if (installed) p.installedVersion = "1";
  p.mostRecentVersion = update ? "2" : "1";
  return p;
}

class PackageEndpointsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    auto fake = FakeSatellite::Start();
    ASSERT_TRUE(fake) << fake.error().Text();
    fake_ = std::move(*fake);
    server_ = AddServer("m1", fake_->Host(), fake_->Port());
    StartApi();
  }
  void TearDown() override {
    if (fake_) fake_->Stop();
    ApiTest::TearDown();
  }

  std::vector<std::string> requestLines() {
    std::vector<std::string> out;
    for (const auto& r : fake_->Requests()) out.push_back(r.requestLine);
    return out;
  }

  std::unique_ptr<FakeSatellite> fake_;
  database::Server server_;
};

TEST_F(PackageEndpointsTest, LogListingPagesNewestFirstAndClears) {
  ASSERT_TRUE(
      Db().Exec("insert into log_entries (timestamp, message, server_id) "
                "select timestamptz '2026-01-01 00:00:00+00' + i * interval '1 second', "
                "case when i % 10 = 0 then 'Setting up Nginx ' || i else 'line ' || i end, 'm1' "
                "from generate_series(1, 250) i"));
  auto message = [](int i) {
    return i % 10 == 0 ? fmt::format("Setting up Nginx {}", i) : fmt::format("line {}", i);
  };
  struct Case {
    std::string query;
    std::size_t count;
    int first;  // the newest line answered
  };
  for (const Case& c : std::vector<Case>{{"", 100, 250},
                                         {"?limit=abc", 100, 250},
                                         {"?start=100&limit=100", 100, 150},
                                         {"?start=x&limit=3", 3, 250},
                                         {"?start=240", 10, 10},
                                         {"?keyword=NGINX&limit=5", 5, 250},
                                         {"?limit=-1", 100, 250}}) {
    SCOPED_TRACE(c.query);
    auto answer = Call("GET", "/api/management/server/m1/log" + c.query, Operator());
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto lines = parse(answer.body);
    ASSERT_EQ(lines.size(), c.count);
    EXPECT_EQ(lines[0]["message"], message(c.first));
    EXPECT_EQ(lines[0].size(), 2u);  // only timestamp and message
  }
  EXPECT_EQ(parse(Call("GET", "/api/management/server/m1/log", Operator()).body)[0]["timestamp"],
            "2026-01-01T00:04:10Z");
  EXPECT_EQ(Call("DELETE", "/api/management/server/m1/log", Operator()).status, 204);
  EXPECT_EQ(parse(Call("GET", "/api/management/server/m1/log", Operator()).body).size(), 0u);
  EXPECT_EQ(Call("DELETE", "/api/management/server/m1/log", Operator()).status, 204);
  EXPECT_EQ(Call("GET", "/api/management/server/none/log", Operator()).status, 404);
}

TEST_F(PackageEndpointsTest, LogListingAnswersAtMostOnePageWhateverTheLimit) {
  ASSERT_TRUE(
      Db().Exec("insert into log_entries (timestamp, message, server_id) "
                "select now() - i * interval '1 second', 'line ' || i, 'm1' from "
                "generate_series(1, 1200) i"));
  for (const char* query : {"?limit=1000", "?limit=5000", "?limit=99999999999"}) {
    SCOPED_TRACE(query);
    auto answer = Call("GET", std::string("/api/management/server/m1/log") + query, Operator());
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(parse(answer.body).size(), 1000u);
  }
}

TEST_F(PackageEndpointsTest, ListingsOfInstalledAndAvailablePackages) {
  std::vector<database::Package> list = {pkg("zsh", true), pkg("curl", true, true),
                                         pkg("bash", true), pkg("vim", true, true)};
  for (int i = 0; i < 60; ++i) list.push_back(pkg(fmt::format("lib{:02}", i), false));
  list.push_back(pkg("nginx", false));
  ASSERT_TRUE(database::ReplacePackages(Db(), server_, list));

  auto installed =
      parse(Call("GET", "/api/management/server/m1/package/installed", Operator()).body);
  std::vector<std::string> names;
  for (const auto& p : installed) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"curl", "vim", "bash", "zsh"}));
  EXPECT_FALSE(installed[0].contains("serverId"));

  auto available =
      parse(Call("GET", "/api/management/server/m1/package/available", Operator()).body);
  EXPECT_EQ(available.size(), 50u);
  EXPECT_EQ(available[0]["name"], "lib00");
  EXPECT_FALSE(available[0].contains("installedVersion"));
  auto nginx = parse(
      Call("GET", "/api/management/server/m1/package/available?keyword=nginx&limit=x", Operator())
          .body);
  EXPECT_EQ(nginx.size(), 50u);
  EXPECT_EQ(nginx[0]["name"], "nginx");

  // The server list's counters come from what the replacement stored.
  auto servers = parse(Call("GET", "/api/management/server?with-stats", Operator()).body);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]["packageStats"], (nlohmann::json{{"updateCount", 2},
                                                        {"installedCount", 4},
                                                        {"autoInstalledCount", 0},
                                                        {"availableCount", 61}}));
}

TEST_F(PackageEndpointsTest, TransactionRunsRemovalUpdateAndInstallInOrder) {
  const nlohmann::json listed = nlohmann::json::array({{{"name", "nginx"},
                                                        {"mostRecentVersion", "1"},
                                                        {"installedVersion", "1"},
                                                        {"isInstalled", true},
                                                        {"hasUpdate", false},
                                                        {"isAutoInstalled", false}}});
  fake_->On("PKGS LIST V2", Reply::Json(200, "OK", listed));
  const Reply good = Reply::Stream({R"({"timestamp":"2026-01-02T03:04:05Z","message":"ok"})"});
  const Reply refused = Reply::Plain(500, "ERROR");
  struct Case {
    std::string name;
    std::string body;
    Reply remove, update;
    std::vector<std::string> requests;  // a transaction that runs to its end lists once more
  };
  const std::vector<Case> cases = {
      {"all succeed",
       R"({"uninstall":["vim"],"update":true,"install":["nginx"]})",
       good,
       good,
       {"PKGS REMOVE V2", "PKGS LIST V2", "PKGS UPDATE V2", "PKGS LIST V2", "PKGS ADD V2",
        "PKGS LIST V2", "PKGS LIST V2"}},
      {"failed update still installs",
       R"({"uninstall":["vim"],"update":true,"install":["nginx"]})",
       good,
       refused,
       {"PKGS REMOVE V2", "PKGS LIST V2", "PKGS UPDATE V2", "PKGS ADD V2", "PKGS LIST V2",
        "PKGS LIST V2"}},
      {"failed removal ends it",
       R"({"uninstall":["vim"],"update":true,"install":["nginx"]})",
       refused,
       good,
       {"PKGS REMOVE V2"}},
      {"install only",
       R"({"install":["nginx"]})",
       good,
       good,
       {"PKGS ADD V2", "PKGS LIST V2", "PKGS LIST V2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Stop();
    auto fake = FakeSatellite::Start();
    ASSERT_TRUE(fake);
    fake_ = std::move(*fake);
    ASSERT_TRUE(Db().Exec("update servers set communication_port = $1 where machine_id = 'm1'",
                          fake_->Port()));
    fake_->On("PKGS LIST V2", Reply::Json(200, "OK", listed));
    fake_->On("PKGS REMOVE V2", c.remove);
    fake_->On("PKGS UPDATE V2", c.update);
    fake_->On("PKGS ADD V2", good);

    auto answer = Call("PUT", "/api/management/server/m1/package/transaction", Operator(), c.body);
    EXPECT_EQ(answer.status, 202);
    EXPECT_TRUE(answer.body.empty());
    App().WaitForTasks();
    App().Packages().Wait();  // the refresh that ends a transaction which ran to its end
    EXPECT_EQ(requestLines(), c.requests);
    EXPECT_EQ(LoadServer("m1")->status, database::PackageStatusIdle);
    if (c.requests.size() > 1)
      EXPECT_EQ(fake_->Requests()[0].payload,
                c.name == "install only" ? R"(["nginx"])" : R"(["vim"])");
  }
}

TEST_F(PackageEndpointsTest, TransactionWithABadBodyIsRefused) {
  for (const char* body : {"", "{", R"({"install":"nginx"})"}) {
    SCOPED_TRACE(body);
    auto answer = Call("PUT", "/api/management/server/m1/package/transaction", Operator(), body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(parse(answer.body)["message"], "Failed to parse request body");
  }
  App().WaitForTasks();
  EXPECT_TRUE(fake_->Requests().empty());
}

// Names reach the satellite's package manager, which would read a leading '-' as an option:
// every route that takes names refuses anything but Debian package names, before anything runs.
TEST_F(PackageEndpointsTest, PackageNamesOutsideDebiansRulesAreRefusedOnEveryRoute) {
  const std::string hostile = "-oDpkg::Pre-Invoke::=touch /tmp/pwned";
  struct Case {
    const char* method;
    std::string path, body, message;
  };
  const std::string console = "/api/management/server/m1/package/transaction";
  const std::string app = "/api/navari/server/m1/packages/";
  const std::string leadingDash = "Invalid package name \"" + hostile +
                                  "\": does not begin with a lower-case letter or a digit";
  const Case cases[] = {
      {"PUT", console, R"({"install":[")" + hostile + R"("]})", leadingDash},
      {"PUT", console, R"({"update":true,"uninstall":["vim","--purge"]})",
       "Invalid package name \"--purge\": does not begin with a lower-case letter or a digit"},
      {"PUT", console, R"({"install":["Vim"]})",
       "Invalid package name \"Vim\": does not begin with a lower-case letter or a digit"},
      {"PUT", console, R"({"install":["vim tmux"]})",
       "Invalid package name \"vim tmux\": holds a character other than a-z, 0-9, '+', '-' and "
       "'.'"},
      {"PUT", console, R"({"install":["libc6:AMD64"]})",
       "Invalid package name \"libc6:AMD64\": has an architecture other than lower-case letters, "
       "digits and '-'"},
      {"PUT", app + "install", R"([")" + hostile + R"("])", leadingDash},
      {"PUT", app + "remove", R"(["vim","x"])",
       "Invalid package name \"x\": is shorter than two characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const std::string caller = c.path.rfind(app, 0) == 0 ? Device() : Operator();
    auto answer = Call(c.method, c.path, caller, c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(parse(answer.body)["message"], c.message);
  }
  App().WaitForTasks();
  App().Packages().Wait();
  EXPECT_TRUE(fake_->Requests().empty());
  EXPECT_EQ(LoadServer("m1")->status, database::PackageStatusIdle);

  // Debian names with an architecture pass unchanged.
  fake_->On("PKGS ADD V2",
            Reply::Stream({R"({"timestamp":"2026-01-02T03:04:05Z","message":"ok"})"}));
  fake_->On("PKGS LIST V2", Reply::Json(200, "OK", nlohmann::json::array()));
  auto accepted = Call("PUT", console, Operator(), R"({"install":["libc6:amd64","g++-12"]})");
  EXPECT_EQ(accepted.status, 202);
  App().WaitForTasks();
  App().Packages().Wait();
  ASSERT_FALSE(fake_->Requests().empty());
  EXPECT_EQ(fake_->Requests()[0].payload, R"(["libc6:amd64","g++-12"])");
}

}  // namespace
}  // namespace skyvane::testing
