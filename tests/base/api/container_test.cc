// Container groups over HTTP against a scripted satellite and a real database: the stored
// definitions and their JSON form, the create compensation, reconfiguration by the route's
// name, deletion, the plain group commands and the status passed through.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/base/api/satellite_fixture.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

constexpr const char* Groups = "/api/management/server/m1/container";

// A web application with its database, as the console posts it.
json webApp() {
  // Carries the cases the tests check: a network repeated on nginx, a variable with a null value,
  // markup and an ampersand in a label, a health-check test list, and a read-write volume.
  return json{
      {"group", "web"},
      {"autoUpdate", true},
      {"networks", {{"backend", {{"driver", "bridge"}}}}},
      {"containers",
       {{"nginx",
         {{"image", "nginx:1.27"},
          {"restartPolicy", "unless-stopped"},
          {"ports", {{{"hostPort", "8080"}, {"containerPort", "80"}, {"protocol", "TCP"}}}},
          {"networks", {"backend", "backend"}},
          {"labels", {{"note", "<b>Tom & Jerry</b>"}}},
          {"healthcheck",
           {{"test", {"CMD", "curl", "-f", "http://localhost"}}, {"interval", 30000000000LL}}}}},
        {"postgres",
         {{"image", "postgres:16"},
          {"environment", {{"POSTGRES_PASSWORD", "secret"}, {"PGDATA", nullptr}}},
          {"volumes",
           {{{"hostPath", "/srv/pg"},
             {"containerPath", "/var/lib/postgresql"},
             {"readOnly", false}}}},
          {"networks", {"backend"}}}}}}};
}

std::size_t countRows(database::DbMap& db) {
  // Counts rows of every server. A failed query is reported and counted as zero.
  auto n = db.SelectInt("select count(*) from container_group");
  EXPECT_TRUE(n);
  return n ? static_cast<std::size_t>(*n) : 0;
}

class ContainerGroupTest : public SatelliteApiTest {
 protected:
  // Posts the body as the operator. Callers check the status and the satellite's requests
  // themselves.
  http::ClientResponse create(const json& body) {
    return Call("POST", Groups, Operator(), body.dump());
  }
};

TEST_F(ContainerGroupTest, CreatedGroupIsStoredSentAndListedWithItsFullDefinition) {
  // Listing before any group exists answers an empty array, not null.
  auto empty = Call("GET", Groups, Operator());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");

  json body = webApp();
  // A client-supplied id is not kept. The answer carries a fresh UUID, which the regex below
  // checks for version 4 and variant 8 to b.
  body["id"] = "00000000-0000-0000-0000-000000000000";
  body["owner"] = "ignored";  // unknown keys are ignored
  auto created = create(body);
  ASSERT_EQ(created.status, 201) << created.body;
  const json stored = parse(created.body);
  const std::string id = stored["id"];
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(stored["autoUpdate"], true);
  // The owning server is not exposed in the answer.
  EXPECT_FALSE(stored.contains("serverId"));

  // Keys in field order, empty keys left out, a variable without value as null, repeated
  // networks removed, and < > & escaped.
  const std::string nginx =
      R"({"image":"nginx:1.27","restartPolicy":"unless-stopped","ports":[{"hostPort":"8080",)"
      R"("containerPort":"80","protocol":"TCP"}],"networks":["backend"],"labels":{"note":)"
      R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e"},"healthcheck":{"test":["CMD","curl",)"
      R"("-f","http://localhost"],"interval":30000000000}})";
  const std::string postgres =
      R"({"image":"postgres:16","environment":{"PGDATA":null,"POSTGRES_PASSWORD":"secret"},)"
      R"("networks":["backend"],"volumes":[{"hostPath":"/srv/pg","containerPath":)"
      R"("/var/lib/postgresql","readOnly":false}]})";
  // The definition without id and autoUpdate is exactly what the satellite receives. The answer is
  // that definition with its closing brace dropped and the two fields appended.
  const std::string definition = R"({"group":"web","containers":{"nginx":)" + nginx +
                                 R"(,"postgres":)" + postgres +
                                 R"(},"networks":{"backend":{"driver":"bridge"}}})";
  EXPECT_EQ(created.body, definition.substr(0, definition.size() - 1) + R"(,"id":")" + id +
                              R"(","autoUpdate":true})" + "\n");

  // Creating sends exactly one request, which carries the communication token AddServer stored for
  // m1.
  ASSERT_EQ(satellite_->Requests().size(), 1u);
  const ReceivedRequest sent = satellite_->Requests().back();
  EXPECT_EQ(sent.requestLine, "DOCKER CREATE V2");
  EXPECT_EQ(sent.token, "comm-token-m1");
  EXPECT_EQ(sent.payload, definition);

  auto listed = Call("GET", Groups, Device());
  EXPECT_EQ(listed.status, 200);
  // The list wraps the same object the create answered, minus its newline, and a device token may
  // read it.
  EXPECT_EQ(listed.body, "[" + created.body.substr(0, created.body.size() - 1) + "]\n");
}

TEST_F(ContainerGroupTest, KeysOfABodyMatchWithoutRegardToCase) {
  // Top-level and nested keys arrive in other cases. The answer uses the canonical names, and
  // missing networks come back as an empty object.
  const json body = {{"GROUP", "db"},
                     {"AutoUpdate", true},
                     {"Containers", {{"pg", {{"IMAGE", "postgres:16"}, {"NetWorks", {"a"}}}}}}};
  auto created = create(body);
  ASSERT_EQ(created.status, 201) << created.body;
  const json stored = parse(created.body);
  EXPECT_EQ(stored["group"], "db");
  EXPECT_EQ(stored["autoUpdate"], true);
  EXPECT_EQ(stored["containers"],
            json::parse(R"({"pg":{"image":"postgres:16","networks":["a"]}})"));
  EXPECT_EQ(stored["networks"], json::object());
}

TEST_F(ContainerGroupTest, ACreateThatCannotBeCompletedLeavesNoRowBehind) {
  ASSERT_EQ(create(webApp()).status, 201);
  ASSERT_EQ(satellite_->Requests().size(), 1u);

  // The name exists: the store refuses it before the satellite hears of it.
  auto duplicate = create(webApp());
  // A duplicate name answers 500. The request count stays at one and still one row exists.
  EXPECT_EQ(duplicate.status, 500);
  EXPECT_EQ(parse(duplicate.body)["message"], "Failed to create container group");
  EXPECT_EQ(satellite_->Requests().size(), 1u);
  EXPECT_EQ(countRows(Db()), 1u);

  json other = webApp();
  other["group"] = "shop";
  // The satellite refuses after the row was written, so the row must be deleted again. The log
  // records both the refusal and the deletion.
  satellite_->Next(Reply::Plain(500, "ERROR"));
  auto refused = create(other);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(parse(refused.body)["message"], "Failed to create container group");
  EXPECT_EQ(countRows(Db()), 1u);
  EXPECT_NE(log_.Text().find("failed to create group shop: ERROR"), std::string::npos)
      << log_.Text();
  EXPECT_NE(log_.Text().find("Deleting the container group from database"), std::string::npos);

  // The same compensation applies when the satellite cannot be reached at all.
  dialNowhere();
  EXPECT_EQ(create(other).status, 500);
  EXPECT_EQ(countRows(Db()), 1u);
}

TEST_F(ContainerGroupTest, BodiesThatAreNotCompleteGroupsAreRefusedBeforeAnythingHappens) {
  // A null change sends truncated JSON text instead of a modified group. Note that Bridge is
  // refused where bridge passes, so driver names are case-sensitive, unlike body keys.
  const std::pair<const char*, std::function<void(json&)>> cases[] = {
      {"not JSON", nullptr},
      {"no name", [](json& g) { g["group"] = ""; }},
      {"overlay network", [](json& g) { g["networks"]["backend"]["driver"] = "overlay"; }},
      {"Bridge network", [](json& g) { g["networks"]["backend"]["driver"] = "Bridge"; }},
      {"no image", [](json& g) { g["containers"]["nginx"]["image"] = ""; }},
      {"sctp port", [](json& g) { g["containers"]["nginx"]["ports"][0]["protocol"] = "sctp"; }},
      {"unpublished port", [](json& g) { g["containers"]["nginx"]["ports"][0]["hostPort"] = ""; }},
      {"empty variable name",
       [](json& g) { g["containers"]["postgres"]["environment"][""] = "x"; }},
      {"empty health check", [](json& g) { g["containers"]["nginx"]["healthcheck"]["test"] = {}; }},
      {"ports as a number", [](json& g) { g["containers"]["nginx"]["ports"][0]["hostPort"] = 80; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    json body = webApp();
    if (change) change(body);
    auto answer = Call("POST", Groups, Operator(), change ? body.dump() : "{\"group\":");
    EXPECT_EQ(answer.status, 400);
    const json doc = parse(answer.body);
    // Only the truncated text and a port given as a number fail to decode, and those answers carry
    // an innerError. Every other case decodes and fails validation without one.
    const bool decodes = change && std::string(name) != "ports as a number";
    EXPECT_EQ(doc["message"], decodes ? "The validation failed" : "Failed to decode request body");
    EXPECT_EQ(doc.contains("innerError"), !decodes);
  }
  // None of the refused bodies wrote a row or reached the satellite.
  EXPECT_EQ(countRows(Db()), 0u);
  EXPECT_TRUE(satellite_->Requests().empty());
}

TEST_F(ContainerGroupTest, ReconfigureRewritesTheRouteGroupOnly) {
  ASSERT_EQ(create(webApp()).status, 201);
  json other = webApp();
  other["group"] = "shop";
  ASSERT_EQ(create(other).status, 201);

  json body = webApp();
  body["group"] = "shop";  // the route names the group
  body["autoUpdate"] = false;
  body["containers"].erase("postgres");
  // A PUT to /web with a body naming shop rewrites the web row only, leaves shop untouched, and
  // sends group web to the satellite. It answers 204 with no body.
  auto answer = Call("PUT", std::string(Groups) + "/web", Operator(), body.dump());
  EXPECT_EQ(answer.status, 204) << answer.body;
  EXPECT_TRUE(answer.body.empty());
  const ReceivedRequest sent = satellite_->Requests().back();
  EXPECT_EQ(sent.requestLine, "DOCKER RECONFIGURE V2");
  EXPECT_EQ(parse(sent.payload)["group"], "web");
  EXPECT_EQ(parse(sent.payload)["containers"].size(), 1u);

  // The list answers shop first and web second. Only web lost postgres and auto-update.
  const json listed = parse(Call("GET", Groups, Operator()).body);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["group"], "shop");
  EXPECT_EQ(listed[0]["containers"].size(), 2u);
  EXPECT_EQ(listed[0]["autoUpdate"], true);
  EXPECT_EQ(listed[1]["group"], "web");
  EXPECT_EQ(listed[1]["containers"].size(), 1u);
  EXPECT_EQ(listed[1]["autoUpdate"], false);

  // A refusal keeps the new definition stored.
  body["containers"]["nginx"]["image"] = "nginx:1.28";
  satellite_->Next(Reply::Plain(500, "ERROR"));
  auto refused = Call("PUT", std::string(Groups) + "/web", Operator(), body.dump());
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(parse(refused.body)["message"], "Failed to reconfigure container group");
  EXPECT_EQ(parse(Call("GET", Groups, Operator()).body)[1]["containers"]["nginx"]["image"],
            "nginx:1.28");
}

TEST_F(ContainerGroupTest, ReconfiguringAGroupThatWasNeverCreatedWritesAndSendsNothing) {
  // A missing group answers 404 before any write or satellite request.
  auto answer = Call("PUT", std::string(Groups) + "/ghost", Operator(), webApp().dump());
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(parse(answer.body)["message"], "Container group not found");
  EXPECT_EQ(countRows(Db()), 0u);
  EXPECT_TRUE(satellite_->Requests().empty());
}

TEST_F(ContainerGroupTest, DeleteRemovesTheRowOnlyAfterTheSatelliteAccepted) {
  ASSERT_EQ(create(webApp()).status, 201);
  // A refused deletion keeps the row, so deletion waits for the satellite's acceptance.
  satellite_->Next(Reply::Plain(500, "ERROR"));
  auto refused = Call("DELETE", std::string(Groups) + "/web", Operator());
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(parse(refused.body)["message"], "Failed to delete container group");
  EXPECT_EQ(countRows(Db()), 1u);

  EXPECT_EQ(Call("DELETE", std::string(Groups) + "/web", Operator()).status, 204);
  EXPECT_EQ(satellite_->Requests().back().requestLine, "DOCKER DELETE V2");
  // The payload is just the group name as a JSON string.
  EXPECT_EQ(satellite_->Requests().back().payload, R"("web")");
  EXPECT_EQ(countRows(Db()), 0u);
  // Deleting a group that no longer exists still answers 204.
  EXPECT_EQ(Call("DELETE", std::string(Groups) + "/web", Operator()).status, 204);
}

TEST_F(ContainerGroupTest, GroupCommandsSucceedOn204AndLeaveTheOnlineFlag) {
  struct Command {
    const char* path;
    const char* requestLine;
    const char* failure;
  };
  const Command commands[] = {
      {"/start", "DOCKER START V2", "Failed to start container group"},
      {"/stop", "DOCKER STOP V2", "Failed to stop container group"},
      {"/restart", "DOCKER RESTART V2", "Failed to restart container group"},
      {"/pull", "DOCKER UPDATE V2", "Failed to update container group"},
  };
  // Only a 204 or a connection closed without an answer succeeds. A 200 OK, an error status and
  // silence all fail with the command's own message.
  const std::pair<std::function<Reply()>, int> replies[] = {
      {[] { return Reply::Plain(204, "OK"); }, 204},
      {[] { return Reply::CloseAtOnce(); }, 204},  // no answer at all counts as 204
      {[] { return Reply::Plain(200, "OK"); }, 500},
      {[] { return Reply::Plain(500, "ERROR"); }, 500},
      {[] { return Reply::Silence(); }, 500},
  };
  for (const Command& command : commands) {
    for (const auto& [reply, status] : replies) {
      SCOPED_TRACE(command.path);
      satellite_->Next(reply());
      // The satellite may record a request after the API has answered, so the test waits for the
      // count to grow instead of reading it at once.
      const auto before = satellite_->Requests().size();
      auto answer = Call("PUT", std::string(Groups) + "/web" + command.path, Operator());
      EXPECT_EQ(answer.status, status) << answer.body;
      if (status == 500) {
        EXPECT_EQ(parse(answer.body)["message"], command.failure);
      }
      ASSERT_TRUE(satellite_->WaitForRequests(before + 1, std::chrono::seconds(2)));
      EXPECT_EQ(satellite_->Requests().back().requestLine, command.requestLine);
      EXPECT_EQ(satellite_->Requests().back().payload, R"("web")");
    }
  }
  EXPECT_NE(log_.Text().find("failed to start group web: ERROR"), std::string::npos);
  // Unlike the logs snapshot, a failed dial for a group command leaves the server marked online.
  setOnline(true);
  dialNowhere();
  EXPECT_EQ(Call("PUT", std::string(Groups) + "/web/start", Operator()).status, 500);
  EXPECT_TRUE(LoadServer("m1")->isOnline);
}

TEST_F(ContainerGroupTest, StatusPassesTheSatelliteListThrough) {
  const json states = json::parse(
      R"([{"name":"web-nginx-1","createdAt":"2026-12-15T10:00:00Z","startedAt":"2026-12-15T10:00:01Z",)"
      R"("finishedAt":"","status":"running","health":"healthy","running":true}])");
  const std::string path = std::string(Groups) + "/web";
  // The satellite's list must come back unchanged when compared as parsed JSON.
  satellite_->Next(Reply::Json(200, "OK", states));
  auto listed = Call("GET", path, Operator());
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(parse(listed.body), states);
  EXPECT_EQ(satellite_->Requests().back().requestLine, "DOCKER STATUS V2");
  EXPECT_EQ(satellite_->Requests().back().payload, R"("web")");

  satellite_->Next(Reply::Plain(200, "OK"));
  // An OK reply without a body passes through as null.
  EXPECT_EQ(Call("GET", path, Operator()).body, "null\n");

  // A 204, which succeeds for the group commands, fails for status, and a 500 fails even when it
  // carries a valid list.
  for (Reply reply : {Reply::Plain(204, "OK"), Reply::Json(500, "ERROR", states)}) {
    satellite_->Next(reply);
    auto failed = Call("GET", path, Operator());
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(parse(failed.body)["message"], "Failed to get container group status");
  }
}

// A name travels inside the JSON payload, where a line break is an escape: the request keeps
// its four lines whatever the name holds.
TEST_F(ContainerGroupTest, NamesCannotAddLinesToASatelliteRequest) {
  json body = webApp();
  // The group name holds line breaks, a header-like line and quotes, and a container name adds a
  // CRLF and a command line.
  body["group"] = "web\nToken: stolen\n\n\"x\"";
  body["containers"]["nginx\r\nDOCKER DELETE V2"] = body["containers"]["nginx"];
  ASSERT_EQ(create(body).status, 201);
  // %0A in the route decodes to a newline in the group name sent with start.
  ASSERT_EQ(Call("PUT", std::string(Groups) + "/a%0AToken:%20b/start", Operator()).status, 204);
  const auto sent = satellite_->Requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const ReceivedRequest& request : sent) {
    // Each request keeps exactly four newlines and no carriage return, and its token is still the
    // server's own.
    EXPECT_EQ(std::count(request.raw.begin(), request.raw.end(), '\n'), 4) << request.raw;
    EXPECT_EQ(std::count(request.raw.begin(), request.raw.end(), '\r'), 0) << request.raw;
    EXPECT_EQ(request.token, "comm-token-m1");
  }
  EXPECT_EQ(parse(sent[0].payload)["group"], "web\nToken: stolen\n\n\"x\"");
  EXPECT_EQ(sent[1].payload, R"("a\nToken: b")");
}

// The stored form is JSON text in the row; a row whose text is not a definition fails the read
// instead of answering a part of it.
TEST_F(ContainerGroupTest, ARowThatDoesNotDecodeFailsTheList) {
  ASSERT_EQ(create(webApp()).status, 201);
  // Containers and networks are stored as UTF-8 JSON text in byte columns. This query reads them
  // back as jsonb to find the nginx key and the bridge driver.
  auto stored = Db().SelectInt(
      R"(select count(*) from container_group where convert_from(containers, 'UTF8')::jsonb ? 'nginx'
         and convert_from(networks, 'UTF8')::jsonb -> 'backend' ->> 'driver' = 'bridge')");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 1);

  // Replacing the stored containers with text that is not JSON makes the whole list fail.
  ASSERT_TRUE(Db().Exec("update container_group set containers = 'not json'::bytea"));
  auto listed = Call("GET", Groups, Operator());
  EXPECT_EQ(listed.status, 500);
  EXPECT_EQ(parse(listed.body)["message"], "Failed to fetch container groups");
}

}  // namespace
}  // namespace skyvane::testing
