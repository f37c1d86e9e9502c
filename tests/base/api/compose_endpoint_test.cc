// POST /api/management/server/docker/compose over HTTP: real compose files convert to exactly
// the expected group, and documents that are not compose files, or hostile ones, answer 422.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/api/router.h"
#include "lib/compose/compose.h"
#include "tests/base/api/api_fixture.h"

namespace skyvane::testing {
namespace {

const std::string ComposePath = "/api/management/server/docker/compose";

// Reads a file from the directory the build passes as SKYVANE_COMPOSE_FIXTURES. A missing file
// fails the test and gives an empty document.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SKYVANE_COMPOSE_FIXTURES) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ComposeEndpointTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // An ASSERT that failed in ApiTest::SetUp only returned from that function. Stopping here
    // avoids serving a router over broken dependencies.
    if (HasFatalFailure()) return;
    StartApi();
  }

  // Every conversion goes out as the signed-in operator. query is appended verbatim, so it must
  // start with ? when given.
  http::ClientResponse convert(const std::string& body, const std::string& query = "") {
    return Call("POST", ComposePath + query, Operator(), body);
  }
};

TEST_F(ComposeEndpointTest, RealComposeFilesConvertToExactlyTheExpectedGroup) {
  // Each YAML fixture's answer must equal its JSON sibling byte for byte, along with a 200 status
  // and a JSON content type.
  for (const char* name : {"webapp", "proxy", "gpu", "anchors"}) {
    SCOPED_TRACE(name);
    auto r = convert(fixture(std::string(name) + ".yaml"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, fixture(std::string(name) + ".json"));
  }
}

TEST_F(ComposeEndpointTest, AutoUpdateOnlyForExactlyTrue) {
  const std::string doc = "services:\n  web:\n    image: nginx\n    ports: ['8080:80/udp']\n";
  struct Case {
    const char* query;
    bool want;
  } cases[] = {{"", false},
               {"?auto-update=true", true},
               {"?auto-update=TRUE", false},
               {"?auto-update=1", false},
               {"?auto-update", false}};
  for (const Case& c : cases) {
    auto r = convert(doc, c.query);
    ASSERT_EQ(r.status, 200) << c.query << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["autoUpdate"], c.want) << c.query;
  }
  // This is the full answer for a one-service document: the restart policy is filled in as
  // unless-stopped, and 8080:80/udp is split into host port, container port and protocol.
  EXPECT_EQ(convert(doc).body,
            R"({"group":"","containers":{"web":{"image":"nginx","restartPolicy":"unless-stopped",)"
            R"("ports":[{"hostPort":"8080","containerPort":"80","protocol":"udp"}]}},)"
            R"("networks":{},"id":"00000000-0000-0000-0000-000000000000","autoUpdate":false})"
            "\n");
}

TEST_F(ComposeEndpointTest, ADocumentThatIsNotAComposeFileAnswers422WithWhereItFailed) {
  auto r = convert("services:\n  web:\n    image: nginx\n    ports:\n      - \"80:http\"\n");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body,
            R"({"message":"Failed to parse yaml","innerError":{"line":5,"column":9,)"
            R"("path":"services.web.ports[0]","error":"line 5, column 9: services.web.ports[0]: )"
            R"(invalid port \"80:http\": the container port must be a number or a range such as )"
            R"(80-81"}})"
            "\n");

  // Broken flow syntax, a plain scalar, a top-level list, an empty mapping, an empty document and
  // a nested list as environment all answer with the same message.
  for (const char* doc : {"services: {web: [}", "just text", "- a\n- b\n", "{}", "",
                          "services:\n  web:\n    environment: [[nested]]\n"}) {
    auto bad = convert(doc);
    EXPECT_EQ(bad.status, 422) << doc;
    EXPECT_EQ(nlohmann::json::parse(bad.body)["message"], "Failed to parse yaml") << doc;
  }
}

TEST_F(ComposeEndpointTest, HostileDocumentsAreRefusedAndTheServerKeepsServing) {
  // Each level a1 to a9 lists ten aliases of the level before, so fully expanding *a9 would
  // produce 10 to the power 10 copies of x.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  bomb += "services:\n  web:\n    <<: *a9\n";
  // 50,000 nested brackets exercise nesting depth, and a 512 KiB scalar exercises scalar length.
  std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  std::string scalar = "services:\n  web:\n    image: " + std::string(512 * 1024, 'x');
  for (std::string* doc : {&bomb, &deep, &scalar}) {
    auto r = convert(*doc);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(nlohmann::json::parse(r.body)["message"], "Failed to parse yaml");
  }
  // A document beyond the loader's size limit; the process's server refuses it with 413 earlier.
  EXPECT_EQ(convert(std::string(1024 * 1024 + 1, '#')).status, 422);
  // A valid document still converts after all the refusals, so the server kept serving.
  EXPECT_EQ(convert(fixture("gpu.yaml")).status, 200);
}

TEST_F(ComposeEndpointTest, TheRouteTakesBodiesUpToTheLoadersLimit) {
  // A separate router is built from the same dependencies and only queried, never served, to read
  // the body limit it gives the route.
  http::Router router;
  ASSERT_TRUE(api::SetupApiRouter(router, App().Deps()));
  http::Request request;
  request.method = "POST";
  request.path = ComposePath;
  // The route's limit equals the loader's default maxDocumentBytes, so no body the loader could
  // accept is cut off earlier.
  EXPECT_EQ(router.BodyLimit(request), compose::Limits{}.maxDocumentBytes);
}

TEST_F(ComposeEndpointTest, NeedsASignedInCaller) {
  // Without an authorization header the request is refused with 401, even with a valid body.
  EXPECT_EQ(Call("POST", ComposePath, "", fixture("gpu.yaml")).status, 401);
}

}  // namespace
}  // namespace skyvane::testing
