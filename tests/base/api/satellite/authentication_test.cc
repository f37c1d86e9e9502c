// The two guards of the satellite-facing routes: which credentials pass, and that everything
// else is answered 401 with an empty body before any handler runs.

#include "base/api/satellite/authentication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/database/servers.h"
#include "tests/base/api/satellite/satellite_api_fixture.h"

namespace skyvane::testing {
namespace {

class SatelliteGuardTest : public SatelliteApiTest {
 protected:
  void SetUp() override {
    SatelliteApiTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::CreateServerShell(Db(), "m1", "10.0.0.1", 7000, "token-m1", "h"));
    ASSERT_TRUE(database::CreateServerShell(Db(), "m2", "10.0.0.2", 7000, "token-m2", "h"));
  }
};

TEST_F(SatelliteGuardTest, CommunicationTokenOpensOnlyItsOwnServer) {
  for (auto [route, reached] : {std::pair{"firewall", 200}, std::pair{"wireguard", 404}}) {
    SCOPED_TRACE(route);
    // The right token reaches the handler (404: the server has no relay client).
    auto ok = Call("GET", fmt::format("/api/server/m1/{}", route), "Bearer token-m1");
    EXPECT_EQ(ok.status, reached);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/api/server/m1", ""},
        {"/api/server/m1", "token-m1"},
        {"/api/server/m1", "bearer token-m1"},
        {"/api/server/m1", "Bearer token-m"},
        {"/api/server/m1", "Bearer token-m2"},  // another server's token
        {"/api/server/m1", fmt::format("Bearer {}", registrationKey)},
        {"/api/server/unknown", "Bearer token-m1"},
    };
    for (const auto& [prefix, auth] : refused) {
      auto res = Call("GET", fmt::format("{}/{}", prefix, route), auth);
      EXPECT_EQ(res.status, 401) << prefix << " with '" << auth << "'";
      EXPECT_EQ(res.body, "") << prefix << " with '" << auth << "'";
    }
  }
}

TEST_F(SatelliteGuardTest, RegistrationKeyMustMatchExactly) {
  const std::vector<std::string> refused = {
      "",
      registrationKey,
      fmt::format("bearer {}", registrationKey),
      fmt::format("BEARER {}", registrationKey),
      fmt::format("Bearer  {}", registrationKey),
      fmt::format("Bearer {}x", registrationKey),
      "Bearer reg-key-12",
      "Bearer token-m1",
  };
  for (const auto& auth : refused) {
    auto res = Enroll(nlohmann::json::object(), auth);
    EXPECT_EQ(res.status, 401) << "'" << auth << "'";
    EXPECT_EQ(res.body, "");
  }
  // Past the guard, a body that does not decode shows the handler ran.
  EXPECT_EQ(
      Call("POST", "/api/server/enroll", fmt::format("Bearer {}", registrationKey), "x").status,
      400);
  EXPECT_EQ(Count("select count(*) from servers"), 2);
}

TEST_F(SatelliteGuardTest, WithoutAConfiguredKeyNobodyEnrols) {
  App().config.registrationKey.clear();
  EXPECT_EQ(Call("POST", "/api/server/enroll", "Bearer ", "x").status, 401);
  EXPECT_EQ(Call("POST", "/api/server/enroll", "", "x").status, 401);
}

TEST_F(SatelliteGuardTest, EnrolmentRouteIsNotTakenForAMachineId) {
  // "enroll" fits the per-server prefix, but only the enrolment group has a route for it.
  EXPECT_EQ(Call("GET", "/api/server/enroll", fmt::format("Bearer {}", registrationKey)).status,
            405);
  EXPECT_EQ(Call("GET", "/api/server/m1/other", "Bearer token-m1").status, 404);
}

TEST(SecretMatchesTest, ComparesWholeSecrets) {
  using api::satellite::SecretMatches;
  EXPECT_TRUE(SecretMatches("abc", "abc"));
  EXPECT_FALSE(SecretMatches("abd", "abc"));
  EXPECT_FALSE(SecretMatches("ab", "abc"));
  EXPECT_FALSE(SecretMatches("abcd", "abc"));
  EXPECT_FALSE(SecretMatches("", ""));  // an empty secret protects nothing
}

}  // namespace
}  // namespace skyvane::testing
