// The activity trail over HTTP: every action that changes a server or the fleet leaves exactly
// one entry with its actor, target, parameters, outcome and request id; refused requests leave
// none; the listing filters, pages and exports what was recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/activity/recorder.h"
#include "base/activity/store.h"
#include "base/background/packages.h"
#include "base/database/navari.h"
#include "tests/base/api/satellite_fixture.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* S = "/api/management/server/m1";
constexpr const char* logLine = R"({"timestamp":"2026-01-01T00:00:00Z","message":"done"})";

const json anyAllowTcp = {
    {"to", "Anywhere"}, {"from", "Anywhere"}, {"action", "allow"}, {"protocol", "tcp"}};

json webGroup() {
  return {
      {"group", "web"},
      {"containers",
       {{"nginx", {{"image", "nginx:1.27"}, {"environment", {{"API_TOKEN", "do-not-keep-me"}}}}}}}};
}

json backup(bool suspended = false) {
  return {{"name", "backup"},
          {"schedule", "0 * * * *"},
          {"suspended", suspended},
          {"container", {{"image", "restic/restic:0.16"}, {"environment", {{"PASS", "hidden"}}}}}};
}

json sysinfoDocument(const std::string& machineId) {
  return {{"machineId", machineId},
          {"hostname", "web-2"},
          {"ram", 8589934592},
          {"uptime", 3600},
          {"cpu",
           {{"vendor", "AMD"},
            {"model", "EPYC"},
            {"architecture", "x86_64"},
            {"coreCount", 1},
            {"cores", {{{"clockSpeed", 2400.5}, {"id", "cpu0"}}}}}},
          {"os", {{"version", "12"}, {"name", "Debian"}}},
          {"interfaces", json::array()},
          {"partitions", json::array()},
          {"blockDevices", json::array()},
          {"dataPoint", {{"timestamp", "2024-05-01T10:00:00Z"}, {"ramTotal", 8589934592}}}};
}

class ActivityTest : public SatelliteApiTest {
 protected:
  void SetUp() override {
    SatelliteApiTest::SetUp();
    satellite_->On("PKGS UPDATE V2", Reply::Stream({logLine}));
    satellite_->On("PKGS ADD V2", Reply::Stream({logLine}));
    satellite_->On("PKGS REMOVE V2", Reply::Stream({logLine}));
    satellite_->On("PKGS LIST V2", Reply::Json(200, "OK", json::array()));
    satellite_->On("SYSINFO LIST V3", Reply::Json(200, "OK", sysinfoDocument("m2")));
  }

  // Waits for the work requests left behind, then for the entries it recorded.
  void settle() {
    App().Packages().Wait();
    App().WaitForTasks();
    App().Relay().Wait();
    App().Firewall().Wait();
    App().Activity().Flush();
  }

  std::vector<activity::StoredEntry> all() {
    activity::Filter every;
    every.limit = 1000;
    auto entries = activity::List(Db(), every);
    EXPECT_TRUE(entries) << entries.error().Text();
    return entries.value_or(std::vector<activity::StoredEntry>{});
  }

  json list(const std::string& query) {
    auto answer = Call("GET", "/api/management/activity" + query, Operator());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return parse(answer.body);
  }

  // For the cases below, which build their paths from the fixture.
 public:
  database::DbMap& db() { return Db(); }

  std::string pairingToken() {
    auto token = database::CreateNavariToken(Db());
    EXPECT_TRUE(token);
    return token.value_or("");
  }

  std::string recurringId() {
    auto id = Db().SelectOne<database::RecurringContainer>(
        "select * from recurring_container where name = 'backup'");
    return id ? id->id : "none";
  }
};

struct ActionCase {
  const char* action;
  std::string method;
  std::function<std::string(ActivityTest&)> path;
  std::string authorization;
  std::string body;
  const char* target;     // machine id or "fleet"
  const char* actorKind;  // operator, device, satellite
  json params;            // a subset of what the entry keeps
};

std::function<std::string(ActivityTest&)> at(std::string path) {
  return [path](ActivityTest&) { return path; };
}

TEST_F(ActivityTest, EveryActionLeavesExactlyOneEntry) {
  const std::string op = Operator();
  const std::string dev = Device();
  const std::string enrol = "Bearer enrol-key-123";
  auto s = [](const std::string& rest) { return at(std::string(S) + rest); };
  const ActionCase cases[] = {
      {"server.update",
       "PUT",
       s(""),
       op,
       R"({"serverName":"web","billingPeriod":12,"cost":120})",
       "m1",
       "operator",
       {{"serverName", "web"}, {"billingPeriod", 12}}},
      {"server.command",
       "POST",
       s("/execute"),
       op,
       R"("reboot")",
       "m1",
       "operator",
       {{"command", "reboot"}}},
      {"autoupdate.enable", "PUT", s("/auto-update"), op, "", "m1", "operator", json::object()},
      {"autoupdate.disable", "DELETE", s("/auto-update"), op, "", "m1", "operator", json::object()},
      {"relay.assign",
       "PUT",
       s("/relay"),
       op,
       R"({"relayServerId":1,"relayClientId":2})",
       "m1",
       "operator",
       {{"relayClientId", 2}}},
      {"firewall.enable", "PUT", s("/firewall"), op, "", "m1", "operator", json::object()},
      {"firewall.disable", "DELETE", s("/firewall"), op, "", "m1", "operator", json::object()},
      {"firewall.rules",
       "PUT",
       s("/firewall/rules"),
       op,
       json{{"addRules", {anyAllowTcp}}, {"removeRules", json::array()}}.dump(),
       "m1",
       "operator",
       {{"removeRules", json::array()}}},
      {"firewall.sync.enable", "PUT", s("/firewall/sync"), op, "", "m1", "operator",
       json::object()},
      {"firewall.sync.disable", "DELETE", s("/firewall/sync"), op, "", "m1", "operator",
       json::object()},
      {"firewall.global", "PUT", at("/api/management/global-firewall"), op,
       json{{"addRules", {anyAllowTcp}}, {"removeRules", json::array()}}.dump(), "fleet",
       "operator", json::object()},
      {"package.transaction",
       "PUT",
       s("/package/transaction"),
       op,
       R"({"update":true,"install":["htop"]})",
       "m1",
       "operator",
       {{"install", {"htop"}}}},
      {"package.update_all", "PUT", at("/api/management/server/all/package/update"), op, "",
       "fleet", "operator", json::object()},
      {"container.create",
       "POST",
       s("/container"),
       op,
       webGroup().dump(),
       "m1",
       "operator",
       {{"group", "web"}}},
      {"container.reconfigure",
       "PUT",
       s("/container/web"),
       op,
       webGroup().dump(),
       "m1",
       "operator",
       {{"group", "web"}}},
      {"container.pull",
       "PUT",
       s("/container/web/pull"),
       op,
       "",
       "m1",
       "operator",
       {{"group", "web"}}},
      {"container.start",
       "PUT",
       s("/container/web/start"),
       op,
       "",
       "m1",
       "operator",
       {{"group", "web"}}},
      {"container.stop",
       "PUT",
       s("/container/web/stop"),
       op,
       "",
       "m1",
       "operator",
       {{"group", "web"}}},
      {"container.restart",
       "PUT",
       s("/container/web/restart"),
       op,
       "",
       "m1",
       "operator",
       {{"group", "web"}}},
      {"container.delete",
       "DELETE",
       s("/container/web"),
       op,
       "",
       "m1",
       "operator",
       {{"group", "web"}}},
      {"recurring.create",
       "POST",
       s("/container-recurring"),
       op,
       backup().dump(),
       "m1",
       "operator",
       {{"name", "backup"}, {"schedule", "0 * * * *"}}},
      {"recurring.update",
       "PUT",
       [](ActivityTest& t) { return std::string(S) + "/container-recurring/" + t.recurringId(); },
       op,
       backup(true).dump(),
       "m1",
       "operator",
       {{"suspended", true}}},
      {"recurring.delete", "DELETE",
       [](ActivityTest& t) { return std::string(S) + "/container-recurring/" + t.recurringId(); },
       op, "", "m1", "operator", json::object()},
      {"unit.restart",
       "PUT",
       s("/systemctl/nginx.service/restart"),
       op,
       "",
       "m1",
       "operator",
       {{"unit", "nginx.service"}}},
      {"unit.start",
       "PUT",
       s("/systemctl/nginx.service/start"),
       op,
       "",
       "m1",
       "operator",
       {{"unit", "nginx.service"}}},
      {"unit.stop",
       "PUT",
       s("/systemctl/nginx.service/stop"),
       op,
       "",
       "m1",
       "operator",
       {{"unit", "nginx.service"}}},
      {"unit.enable",
       "PUT",
       s("/systemctl/nginx.service/enable"),
       op,
       "",
       "m1",
       "operator",
       {{"unit", "nginx.service"}}},
      {"unit.disable",
       "PUT",
       s("/systemctl/nginx.service/disable"),
       op,
       "",
       "m1",
       "operator",
       {{"unit", "nginx.service"}}},
      {"package.update", "PUT", at("/api/navari/server/m1/packages/update"), dev, "", "m1",
       "device", json::object()},
      {"package.install",
       "PUT",
       at("/api/navari/server/m1/packages/install"),
       dev,
       R"(["htop"])",
       "m1",
       "device",
       {{"packages", {"htop"}}}},
      {"package.remove",
       "PUT",
       at("/api/navari/server/m1/packages/remove"),
       dev,
       R"(["htop"])",
       "m1",
       "device",
       {{"packages", {"htop"}}}},
      {"device.pair",
       "POST",
       [](ActivityTest& t) { return "/api/navari/login?token=" + t.pairingToken(); },
       "",
       R"({"token":"fcm-2:APA91b)" + std::string(140, 'x') + R"(","deviceName":"Ben's Phone"})",
       "fleet",
       "device",
       {{"deviceName", "Ben's Phone"}}},
      {"device.revoke",
       "DELETE",
       [](ActivityTest& t) {
         auto id =
             t.db().SelectInt("select id from navari_token where device_name = 'Ben''s Phone'");
         return "/api/management/navari/device/" + std::to_string(id.value_or(0));
       },
       op,
       "",
       "fleet",
       "operator",
       {{"deviceName", "Ben's Phone"}}},
      // m1 goes first: the enrolled server takes over its satellite address.
      {"server.delete", "DELETE", s(""), op, "", "m1", "operator", json::object()},
      {"server.enrol",
       "POST",
       at("/api/server/enroll"),
       enrol,
       json{{"machineId", "m2"},
            {"hoster", "Hetzner"},
            {"communicationToken", "token-m2"},
            {"satelliteHost", "127.0.0.1"},
            {"satellitePort", 0}}
           .dump(),
       "m2",
       "satellite",
       {{"hoster", "Hetzner"}}},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.action);
    std::string body = c.body;
    if (std::string(c.action) == "server.enrol") {
      json doc = json::parse(body);
      doc["satellitePort"] = satellite_->Port();
      body = doc.dump();
    }
    const std::size_t before = all().size();
    auto answer = Call(c.method, c.path(*this), c.authorization, body);
    ASSERT_LT(answer.status, 300) << answer.body;
    settle();
    const auto entries = all();
    ASSERT_EQ(entries.size(), before + 1);
    const activity::StoredEntry& e = entries.front();
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.target, c.target);
    EXPECT_EQ(e.actorKind, c.actorKind);
    EXPECT_EQ(e.outcome, "success") << e.error;
    EXPECT_FALSE(e.requestId.empty());
    const json params = json::parse(e.params.text);
    for (const auto& [key, value] : c.params.items()) EXPECT_EQ(params[key], value) << key;
    // Secrets of the request never reach the trail.
    for (const char* secret : {"do-not-keep-me", "hidden", "token-m2", "APA91b", "enrol-key"}) {
      EXPECT_EQ(e.params.text.find(secret), std::string::npos) << e.params.text;
    }
  }
  // Who the callers were: the operator by the provider's subject, the phone by its name.
  const auto entries = all();
  EXPECT_EQ(entries.back().actorId, "operator");
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.actorName == "Pixel 8"; }),
            3);
}

TEST_F(ActivityTest, FailuresAreRecordedAndRefusalsAreNot) {
  struct Case {
    const char* name;
    std::string method, path, body;
    std::function<void()> script;
    int status;
    const char* error;  // nullptr: no entry at all
  };
  const Case cases[] = {
      {"satellite refuses the reboot", "POST", std::string(S) + "/execute", R"("reboot")",
       [&] { satellite_->Next(Reply::Plain(500, "ERROR")); }, 500, "Failed to reboot server"},
      {"a unit that fails to start", "PUT", std::string(S) + "/systemctl/x.service/start", "",
       [&] { satellite_->Next(Reply::Plain(500, "FAILED")); }, 500, "Failed to start unit"},
      {"an unknown command", "POST", std::string(S) + "/execute", R"("Reboot")", [] {}, 400,
       nullptr},
      {"an undecodable body", "PUT", S, "{", [] {}, 400, nullptr},
      {"a missing server", "DELETE", "/api/management/server/none", "", [] {}, 404, nullptr},
      {"a rule the validation refuses", "PUT", std::string(S) + "/firewall/rules",
       R"({"addRules":[{"to":"any","from":"any","port":"22; rm -rf /","action":"ALLOW"}]})", [] {},
       400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    const std::size_t before = all().size();
    EXPECT_EQ(Call(c.method, c.path, Operator(), c.body).status, c.status);
    settle();
    const auto entries = all();
    if (c.error == nullptr) {
      EXPECT_EQ(entries.size(), before);
      continue;
    }
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.front().outcome, "error");
    EXPECT_EQ(entries.front().error, c.error);
  }
  // Without a guard's verdict there is nobody to record.
  EXPECT_EQ(Call("PUT", std::string(S) + "/auto-update").status, 401);
  settle();
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(ActivityTest, AFailedPackageTransactionIsRecordedWhenItEnds) {
  satellite_->On("PKGS ADD V2", Reply::Plain(500, "ERROR"));
  auto answer =
      Call("PUT", std::string(S) + "/package/transaction", Operator(), R"({"install":["htop"]})");
  EXPECT_EQ(answer.status, 202);
  settle();
  const auto entries = all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "package.transaction");
  EXPECT_EQ(entries[0].outcome, "error");
  EXPECT_EQ(entries[0].error, "Failed to install packages");
}

TEST_F(ActivityTest, UnattendedUpdatesAreTheSystemsOwnWhenThereWasSomethingToUpdate) {
  ASSERT_TRUE(Db().Exec("update servers set auto_update = true"));
  const json pending = json::array({{{"name", "openssl"},
                                     {"mostRecentVersion", "3.1"},
                                     {"installedVersion", "3.0"},
                                     {"isInstalled", true},
                                     {"hasUpdate", true},
                                     {"isAutoInstalled", false}}});
  satellite_->On("PKGS LIST V2", Reply::Json(200, "OK", json::array()));
  App().Packages().RefreshAll();
  settle();
  EXPECT_TRUE(all().empty());  // nothing was pending: the update changed nothing

  satellite_->On("PKGS LIST V2", Reply::Json(200, "OK", pending));
  App().Packages().RefreshAll();
  settle();
  auto entries = all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "package.unattended_update");
  EXPECT_EQ(entries[0].actorKind, "system");
  EXPECT_EQ(entries[0].target, "m1");
  EXPECT_EQ(json::parse(entries[0].params.text)["packages"], 1);
}

TEST_F(ActivityTest, TheRequestIdOfTheCallerIsKeptAndAHostileOneReplaced) {
  auto call = [&](const std::string& id) {
    http::ClientRequest req;
    req.method = "PUT";
    req.url = "http://127.0.0.1:" + std::to_string(Port()) + S + "/auto-update";
    req.headers = {{"Authorization", Operator()}, {"X-Request-Id", id}};
    auto res = http::Do(req);
    EXPECT_TRUE(res);
    settle();
    return res ? res->Header("X-Request-Id") : std::string();
  };
  EXPECT_EQ(call("proxy-1234"), "proxy-1234");
  EXPECT_EQ(all().front().requestId, "proxy-1234");
  const std::string replaced = call("a\"b,=cmd");
  EXPECT_EQ(replaced.size(), 36u);
  EXPECT_EQ(all().front().requestId, replaced);
}

TEST_F(ActivityTest, ListingFiltersAndPagesNewestFirst) {
  AddServer("m2");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Call("PUT", std::string(S) + "/auto-update", Operator()).status, 204);
  }
  ASSERT_EQ(Call("PUT", "/api/management/server/m2/auto-update", Device()).status, 204);
  ASSERT_EQ(Call("PUT", "/api/management/global-firewall", Operator(),
                 R"({"addRules":[],"removeRules":[]})")
                .status,
            202);
  settle();

  EXPECT_EQ(list("")["entries"].size(), 7u);
  EXPECT_EQ(list("?server=m2")["entries"].size(), 1u);
  EXPECT_EQ(list("?server=fleet")["entries"][0]["action"], "firewall.global");
  EXPECT_EQ(list("?actor=Pixel%208")["entries"][0]["target"], "m2");
  EXPECT_EQ(list("?action=autoupdate.enable&server=m1")["entries"].size(), 5u);
  EXPECT_EQ(list("?from=2000-01-01T00:00:00Z&to=2001-01-01T00:00:00Z")["entries"].size(), 0u);

  // Pages of two, newest first, until the last page, which has no cursor.
  std::vector<int64_t> ids;
  std::string query = "?limit=2";
  for (int page = 0; page < 10; ++page) {
    const json answer = list(query);
    for (const auto& e : answer["entries"]) ids.push_back(e["id"]);
    if (answer["next"].is_null()) break;
    query = "?limit=2&cursor=" + answer["next"].get<std::string>();
  }
  ASSERT_EQ(ids.size(), 7u);
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));

  for (const char* bad : {"?from=yesterday", "?cursor=x", "?cursor=1.x"}) {
    auto answer = Call("GET", std::string("/api/management/activity") + bad, Operator());
    EXPECT_EQ(answer.status, 400) << bad;
  }
}

TEST_F(ActivityTest, CsvExportQuotesEveryCellAndDisarmsFormulas) {
  AddDevice("formula-token", "=HYPERLINK(\"x\")");
  ASSERT_EQ(Call("PUT", std::string(S) + "/auto-update", "Bearer formula-token").status, 204);
  settle();
  auto answer = Call("GET", "/api/management/activity.csv?server=m1", Operator());
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(answer.body.substr(0, answer.body.find("\r\n")),
            R"("time","actor kind","actor id","actor","action","target","parameters",)"
            R"("outcome","error","request id")");
  EXPECT_NE(answer.body.find(R"csv("'=HYPERLINK(""x"")","autoupdate.enable","m1")csv"),
            std::string::npos)
      << answer.body;
}

TEST_F(ActivityTest, AFullQueueDropsCountsAndLogs) {
  activity::RecorderOptions options{.capacity = 0,
                                    .droppedFull = App().Metrics().Activity().queueFull};
  activity::Recorder tight(Db(), options);
  activity::Entry entry;
  entry.action = "server.command";
  tight.Submit(entry);
  tight.Flush();
  EXPECT_EQ(App().Metrics().Activity().queueFull->Value(), 1u);
  EXPECT_TRUE(log_.WaitFor("Activity queue full"));
  EXPECT_NE(App().Metrics().Registry().Render().find(
                "skyvane_activity_dropped_total{reason=\"queue_full\"} 1"),
            std::string::npos);
  EXPECT_TRUE(all().empty());
}

}  // namespace
}  // namespace skyvane::testing
