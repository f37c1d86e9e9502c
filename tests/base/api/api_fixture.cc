#include "tests/base/api/api_fixture.h"

#include <cstdlib>

#include "base/api/router.h"
#include "base/background/helper.h"
#include "base/database/helper.h"
#include "base/database/migrate.h"

namespace skyvane::testing {

void ApiTest::SetUp() {
  PgTest::SetUp();
  auto pool = pg::Pool::Create(Url());
  ASSERT_TRUE(pool) << pool.error().Text();
  auto map = std::make_shared<database::DbMap>(*pool);
  ASSERT_TRUE(database::RegisterTables(*map));
  auto migrated = database::MigrateSchema(*map);
  ASSERT_TRUE(migrated) << migrated.error().Text();
  database::SetHandles(*pool, map);

  provider_ = std::make_unique<FakeOidc>();
  provider_->SetClient("skyvane-server", "server-secret");
  provider_->AddActiveToken("operator-token");
  ::setenv("OIDC_ISSUER", provider_->Issuer().c_str(), 1);
  ::setenv("OIDC_SERVER_CLIENT_ID", "skyvane-server", 1);
  ::setenv("OIDC_SERVER_CLIENT_SECRET", "server-secret", 1);
  ::setenv("REGISTRATION_KEY", "enrol-key-123", 1);
  ::setenv("SATELLITE_CONNECT_TIMEOUT", "2s", 1);
  ::setenv("SATELLITE_READ_TIMEOUT", "5s", 1);
  background::SetStandalone(true);
  AddDevice("device-token", "Pixel 8");
}

void ApiTest::TearDown() {
  if (server_) server_->Stop();
  server_.reset();
  router_.reset();
  provider_.reset();
  for (const char* name :
       {"OIDC_ISSUER", "OIDC_SERVER_CLIENT_ID", "OIDC_SERVER_CLIENT_SECRET", "REGISTRATION_KEY",
        "SATELLITE_CONNECT_TIMEOUT", "SATELLITE_READ_TIMEOUT"}) {
    ::unsetenv(name);
  }
  PgTest::TearDown();
}

void ApiTest::StartApi() {
  router_ = std::make_unique<http::Router>();
  auto setup = api::SetupApiRouter(*router_);
  ASSERT_TRUE(setup) << setup.error().Text();
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  server_ = std::make_unique<http::Server>(options, router_->AsHandler());
  ASSERT_TRUE(server_->Start());
}

database::Server ApiTest::AddServer(const std::string& machineId, const std::string& host,
                                    int port) {
  database::Server server;
  server.machineId = machineId;
  server.hoster = "hetzner";
  server.communicationHost = host.empty() ? machineId + ".satellite.test" : host;
  server.communicationPort = static_cast<uint16_t>(port);
  server.communicationToken = "comm-token-" + machineId;
  server.hostname = "host-" + machineId;
  server.isOnline = true;
  EXPECT_TRUE(database::Map().Insert(server));
  EXPECT_TRUE(database::Map().Exec(
      "insert into operating_systems (version, name, server_id) values ('12', 'Debian', $1)",
      machineId));
  return server;
}

void ApiTest::AddDevice(const std::string& token, std::optional<std::string> deviceName) {
  auto done = database::Map().Exec("insert into navari_token (token, device_name) values ($1, $2)",
                                   token, deviceName);
  EXPECT_TRUE(done) << done.error().Text();
}

std::optional<database::Server> ApiTest::LoadServer(const std::string& machineId) {
  auto server = database::Get<database::Server>(machineId);
  EXPECT_TRUE(server);
  return server.value_or(std::nullopt);
}

http::ClientResponse ApiTest::Call(const std::string& method, const std::string& path,
                                   const std::string& authorization, const std::string& body) {
  http::ClientRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
  if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
  request.body = body;
  request.timeout = std::chrono::seconds(30);
  auto response = http::Do(request);
  EXPECT_TRUE(response) << response.error().Text();
  return response.value_or(http::ClientResponse{});
}

}  // namespace skyvane::testing
