// The simulated satellite's WireGuard interface: the configuration the control plane pushes,
// and its pull after enrolment.

#include "tools/satellite-sim/wireguard_pull.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "lib/http/server.h"
#include "lib/json/json.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {
namespace {

namespace requests = protocol::requests;

constexpr const char* configuration =
    "[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.80.1.3/32\n\n"
    "[Peer]\nPublicKey = cHVibGlj\nEndpoint = relay.local:51820\n";

class SimWireguardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fleet = Fleet::Start({.count = 1, .baseAddress = "127.0.0.6", .port = 0, .seed = "wg"});
    ASSERT_TRUE(fleet) << fleet.error().Text();
    fleet_ = std::move(*fleet);
  }

  int send(std::string payload) {
    const Identity id = fleet_->Identities().at(0);
    protocol::Request request = protocol::NewRequest(requests::WireguardUpdate);
    request.Payload = std::move(payload);
    auto answer =
        protocol::NewClient<json::RawMessage>({id.address, id.port, id.token}).SendRequest(request);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer ? answer->StatusCode : 0;
  }

  Wireguard& wireguard() { return fleet_->At(0).Wireguard(); }

  std::unique_ptr<Fleet> fleet_;
};

TEST_F(SimWireguardTest, TakesThePushedConfigurationAndRefusesWhatIsNone) {
  EXPECT_EQ(send(nlohmann::json{{"configuration", configuration}}.dump()), 204);
  EXPECT_EQ(wireguard().Configuration(), configuration);
  EXPECT_EQ(wireguard().Address(), "10.80.1.3/32");

  for (const char* payload : {R"({"configuration": "hello"})", R"({"configuration": 3})", "[]"}) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(send(payload), 400);
  }
  EXPECT_EQ(wireguard().Configuration(), configuration);
}

TEST_F(SimWireguardTest, PullsItsConfigurationWithItsTokenAndTakesNoneAsNothing) {
  const Identity id = fleet_->Identities().at(0);
  std::string seenPath, seenAuthorization;
  int status = 404;
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  http::Server server(options, [&](http::Request& r, http::ResponseWriter& w) {
    seenPath = r.path;
    seenAuthorization = r.headers.Get("Authorization");
    w.WriteHeader(status);
    if (status == 200) w.Write(configuration);
  });
  ASSERT_TRUE(server.Start());
  EnrollOptions enroll{.serverUrl = "http://127.0.0.1:" + std::to_string(server.Port())};

  // No relay client yet: nothing changes, and that is no failure.
  ASSERT_EQ(PullWireguardAll(enroll, *fleet_), 1u);
  EXPECT_EQ(seenPath, "/api/server/" + id.machineId + "/wireguard");
  EXPECT_EQ(seenAuthorization, "Bearer " + id.token);
  EXPECT_FALSE(wireguard().Configuration());

  status = 200;
  ASSERT_EQ(PullWireguardAll(enroll, *fleet_), 1u);
  EXPECT_EQ(wireguard().Configuration(), configuration);

  status = 500;
  EXPECT_EQ(PullWireguardAll(enroll, *fleet_), 0u);
  EXPECT_EQ(wireguard().Configuration(), configuration);
}

}  // namespace
}  // namespace skyvane::sim
