// Who gets through the management API's guard: operators by token introspection at the
// provider, paired devices by their device token, nobody else.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/api/router.h"
#include "lib/http/router.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

constexpr const char* listPath = "/api/management/server";

class GuardTest : public ApiTest {};

TEST_F(GuardTest, OperatorTokenIsIntrospectedWithFormEscapedClientCredentials) {
  // Credentials with characters that form escaping changes, and a ':' that would split the pair.
  const std::string id = "skyvane server";
  const std::string secret = "p@ss:w%rd+1/é";
  Provider().SetClient(id, secret);
  App().config.oidc.serverClientId = id;
  App().config.oidc.serverClientSecret = secret;
  StartApi();

  auto answer = Call("GET", listPath, "  Bearer operator-token  ");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");

  auto requests = Provider().Requests();
  ASSERT_EQ(requests.size(), 2u);  // discovery at start, one introspection
  EXPECT_EQ(requests[0].path, "/.well-known/openid-configuration");
  const OidcRequest& introspection = requests[1];
  EXPECT_EQ(introspection.method, "POST");
  EXPECT_EQ(introspection.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(introspection.token, "operator-token");
  EXPECT_EQ(introspection.clientId, id);
  EXPECT_EQ(introspection.clientSecret, secret);
}

struct Rejection {
  const char* name;
  const char* authorization;
  int providerStatus;  // 0: the provider answers normally
  int expectedStatus;
  bool introspected;
};

TEST_F(GuardTest, RejectionsArePlainTextAndNameTheProvidersOwnFailures) {
  StartApi();
  const Rejection cases[] = {
      {"no header", "", 0, 401, false},
      {"not a bearer token", "Basic b3BlcmF0b3I6cHc=", 0, 401, false},
      {"bearer without token", "Bearer   ", 0, 401, false},
      {"prefix in another case", "bearer operator-token", 0, 401, false},
      {"inactive token", "Bearer expired-token", 0, 401, true},
      {"provider refuses the client", "Bearer operator-token", 401, 401, true},
      {"provider rejects the request", "Bearer operator-token", 400, 401, true},
      {"provider fails", "Bearer operator-token", 500, 403, true},
      {"provider unavailable", "Bearer operator-token", 503, 403, true},
  };
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.name);
    Provider().FailIntrospection(c.providerStatus);
    Provider().ClearRequests();
    auto answer = Call("GET", listPath, c.authorization);
    EXPECT_EQ(answer.status, c.expectedStatus);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    ASSERT_FALSE(answer.body.empty());
    EXPECT_EQ(answer.body.back(), '\n');
    EXPECT_EQ(answer.body.find('{'), std::string::npos) << answer.body;
    EXPECT_EQ(Provider().IntrospectionCount(), c.introspected ? 1u : 0u);
  }
}

TEST_F(GuardTest, ActivatedDeviceTokensPassWithoutAskingTheProvider) {
  StartApi();
  for (const std::string authorization : {"Bearer device-token", "device-token"}) {
    SCOPED_TRACE(authorization);
    auto answer = Call("GET", listPath, authorization);
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  EXPECT_EQ(Provider().IntrospectionCount(), 0u);

  // Without its prefix an operator token is no device token, and introspection wants "Bearer ".
  EXPECT_EQ(Call("GET", listPath, "operator-token").status, 401);
}

TEST_F(GuardTest, PendingPairingTokensAreNoCredentials) {
  AddDevice("pending-token", std::nullopt);  // a pairing that never completed
  AddDevice("upgraded-pending-token", "");   // the same on a database upgraded in place
  StartApi();
  for (const char* token :
       {"Bearer pending-token", "pending-token", "Bearer upgraded-pending-token"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(Call("GET", listPath, token).status, 401);
  }
}

TEST_F(GuardTest, DeviceTokensKeepWorkingWhenTheProviderIsGone) {
  StartApi();
  StopProvider();
  EXPECT_EQ(Call("GET", listPath, Operator()).status, 401);
  EXPECT_EQ(Call("GET", listPath, Device()).status, 200);
}

TEST_F(GuardTest, SetupFailsWhenDiscoveryCannotBeTrusted) {
  {
    SCOPED_TRACE("provider unreachable");
    App().config.oidc.issuer = "http://127.0.0.1:" + std::to_string(RefusingPort());
    http::Router router;
    EXPECT_FALSE(api::SetupApiRouter(router, App().Deps()));
    App().config.oidc.issuer = Provider().Issuer();
  }
  {
    SCOPED_TRACE("document for another issuer");
    Provider().AnnounceIssuer("https://elsewhere.example");
    http::Router router;
    EXPECT_FALSE(api::SetupApiRouter(router, App().Deps()));
    Provider().AnnounceIssuer("");
  }
  {
    SCOPED_TRACE("no token endpoint");
    Provider().OmitTokenEndpoint();
    http::Router router;
    EXPECT_FALSE(api::SetupApiRouter(router, App().Deps()));
  }
}

}  // namespace
}  // namespace skyvane::testing
