/*
 * Brings up, for each test, the dependencies the API needs on a migrated scratch database. It also
 * wires a fake OpenID Connect provider into the config and pairs one device. StartApi then builds
 * the real router and serves it on a loopback port the OS picks. Call sends requests to that port,
 * and the Add and Load helpers seed or read rows directly. TearDown releases everything in reverse
 * order: the server goes first, then the router, the provider and the dependencies, and the base
 * database teardown runs last.
 */
#include "tests/base/api/api_fixture.h"

#include <chrono>

#include "base/api/router.h"
#include "base/database/mapper.h"

namespace skyvane::testing {

void ApiTest::SetUp() {
  PgTest::SetUp();
  // TestDeps is built on the URL PgTest::SetUp prepared, so that call must come first. poolLimits_
  // and cluster_ are read here, which is why a subclass can only change them in its constructor.
  app_ = std::make_unique<TestDeps>(Url(), poolLimits_, /*migrate=*/true, cluster_);
  // A failed ASSERT only returns from this SetUp. A subclass that must not go on checks
  // HasFatalFailure itself.
  ASSERT_TRUE(app_->Ok());

  provider_ = std::make_unique<FakeOidc>();
  // The client credentials and token registered here are the ones the config lines below and
  // Operator() use.
  provider_->SetClient("skyvane-server", "server-secret");
  provider_->AddActiveToken("operator-token");
  config::Config& c = app_->config;
  c.oidc.issuer = provider_->Issuer();
  c.oidc.serverClientId = "skyvane-server";
  c.oidc.serverClientSecret = "server-secret";
  c.registrationKey = "enrol-key-123";
  // Short satellite timeouts keep tests that dial a silent or unreachable satellite bounded to a
  // few seconds.
  app_->Satellite().connectTimeout = std::chrono::seconds(2);
  app_->Satellite().exchangeTimeout = std::chrono::seconds(5);
  // This matches Device(). Because it has a name, the pairing counts as completed.
  AddDevice("device-token", "Pixel 8");
}

void ApiTest::TearDown() {
  // The server is stopped and destroyed before the router whose handler it serves.
  if (server_) server_->Stop();
  server_.reset();
  router_.reset();
  provider_.reset();
  app_.reset();
  PgTest::TearDown();
}

void ApiTest::StartApi() {
  router_ = std::make_unique<http::Router>();
  auto setup = api::SetupApiRouter(*router_, app_->Deps());
  ASSERT_TRUE(setup) << setup.error().Text();
  http::ServerOptions options;
  // Port 0 lets the OS choose a free port, which Port() reads back.
  options.address = "127.0.0.1:0";
  server_ = std::make_unique<http::Server>(options, router_->AsHandler());
  ASSERT_TRUE(server_->Start());
}

void ApiTest::ShutdownApi() {
  server_->Shutdown(std::chrono::seconds(5));
  // After this reset, TearDown finds no server to stop, and Port() and Call() must not be used.
  server_.reset();
}

int ApiTest::Port() const { return server_->Port(); }

database::Server ApiTest::AddServer(const std::string& machineId, const std::string& host,
                                    int port) {
  database::Server server;
  server.machineId = machineId;
  server.hoster = "hetzner";
  // For example, machineId m1 with no host gives m1.satellite.test and the token comm-token-m1,
  // which the satellite tests expect to receive.
  server.communicationHost = host.empty() ? machineId + ".satellite.test" : host;
  // The cast wraps any value outside 0 to 65535.
  server.communicationPort = static_cast<uint16_t>(port);
  server.communicationToken = "comm-token-" + machineId;
  server.hostname = "host-" + machineId;
  server.isOnline = true;
  EXPECT_TRUE(Db().Insert(server));
  EXPECT_TRUE(Db().Exec(
      "insert into operating_systems (version, name, server_id) values ('12', 'Debian', $1)",
      machineId));
  return server;
}

void ApiTest::AddDevice(const std::string& token, std::optional<std::string> deviceName) {
  auto done =
      Db().Exec("insert into navari_token (token, device_name) values ($1, $2)", token, deviceName);
  EXPECT_TRUE(done) << done.error().Text();
}

std::optional<database::Server> ApiTest::LoadServer(const std::string& machineId) {
  auto server = Db().Get<database::Server>(machineId);
  EXPECT_TRUE(server);
  // Get yields an optional inside a result. value_or turns a failed lookup into nullopt, so
  // callers that dereference must know the row exists.
  return server.value_or(std::nullopt);
}

http::ClientResponse ApiTest::Call(const std::string& method, const std::string& path,
                                   const std::string& authorization, const std::string& body) {
  http::ClientRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
  // An empty authorization sends no header at all, which is how the 401 paths are reached.
  if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
  request.body = body;
  request.timeout = std::chrono::seconds(30);
  auto response = http::Do(request);
  EXPECT_TRUE(response) << response.error().Text();
  // A transport failure is recorded and a default response is returned, so the test's later checks
  // still run.
  return response.value_or(http::ClientResponse{});
}

}  // namespace skyvane::testing
