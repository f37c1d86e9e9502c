#pragma once

// The API router as the process builds it, served over loopback against a scratch database and
// a fake OpenID Connect provider.
//
//   class GuardTest : public ApiTest {};
//   TEST_F(GuardTest, X) { AddServer("m1"); auto r = Call("GET", "/api/management/server",
//   Operator()); }

#include <memory>
#include <optional>
#include <string>

#include "base/database/models_server.h"
#include "lib/http/client.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "tests/support/fake_oidc.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/test_deps.h"

namespace skyvane::testing {

class ApiTest : public PgTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the router (discovery happens here) and starts serving it.
  void StartApi();

  // A server row with an operating system, so it can also be read whole. The satellite host
  // is unique per server; empty picks one that is never dialled.
  database::Server AddServer(const std::string& machineId, const std::string& host = "",
                             int port = 1);
  // A paired device; deviceName nullopt is a pairing that never completed.
  void AddDevice(const std::string& token, std::optional<std::string> deviceName);
  std::optional<database::Server> LoadServer(const std::string& machineId);

  // "Bearer <token>" of a paired device and of a signed-in operator.
  static std::string Device() { return "Bearer device-token"; }
  static std::string Operator() { return "Bearer operator-token"; }

  http::ClientResponse Call(const std::string& method, const std::string& path,
                            const std::string& authorization = "", const std::string& body = "");

  // Ends the server as the process does at shutdown: running event streams are told to stop.
  void ShutdownApi();

  // The port the API is served on (after StartApi).
  int Port() const;

  FakeOidc& Provider() { return *provider_; }
  database::DbMap& Db() { return app_->Db(); }
  TestDeps& App() { return *app_; }
  // The provider goes away; calls to it are refused from now on.
  void StopProvider() { provider_.reset(); }

 protected:
  // Limits of the pool SetUp opens; a fixture may change them in its constructor.
  pg::PoolLimits poolLimits_;
  // Where recurring containers run as CronJobs; nullopt: in process. Set in the constructor.
  std::optional<k8s::InCluster> cluster_;

 private:
  std::unique_ptr<TestDeps> app_;
  std::unique_ptr<FakeOidc> provider_;
  std::unique_ptr<http::Router> router_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace skyvane::testing
