/*
 * Serves the satellite-facing router through a real HTTP server on a loopback port, backed by the
 * migrated scratch database from ServerDbTest, with the registration key set. SetUp builds the
 * dependencies, sets the key, registers the routes and only then starts the server. Call and
 * Enroll send requests to that server. TearDown releases the parts in the reverse order.
 */
#pragma once

// The satellite-facing routes served over real HTTP on a loopback port, with a migrated scratch
// database behind them and the registration key set.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/api/satellite/router.h"
#include "lib/http/client.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "tests/base/database/servers_fixture.h"
#include "tests/support/test_deps.h"

namespace skyvane::testing {

// Enroll's default Authorization is "Bearer " followed by this key, so tests pass a different
// header only when they mean to be refused.
inline constexpr const char* registrationKey = "reg-key-123";

class SatelliteApiTest : public ServerDbTest {
 protected:
  void SetUp() override {
    ServerDbTest::SetUp();
    if (HasFatalFailure()) return;
    app_ = std::make_unique<TestDeps>(Url());
    ASSERT_TRUE(app_->Ok());
    app_->config.registrationKey = registrationKey;
    // The routes are registered on router_ before the server starts, because the server receives
    // only router_.AsHandler().
    api::satellite::SetupRoutes(router_, app_->Deps());
    http::ServerOptions options;
    // Port 0 lets the system pick a free port; Call reads the port that was actually bound from
    // server_->Port().
    options.address = "127.0.0.1:0";
    server_ = std::make_unique<http::Server>(options, router_.AsHandler());
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    // The server goes first, so that no handler still running can reach the dependencies freed on
    // the next line.
    server_.reset();
    app_.reset();
    ServerDbTest::TearDown();
  }

  http::ClientResponse Call(const std::string& method, const std::string& path,
                            const std::string& authorization, const std::string& body = "") {
    http::ClientRequest req;
    req.method = method;
    req.url = fmt::format("http://127.0.0.1:{}{}", server_->Port(), path);
    req.body = body;
    // An empty authorization sends no header at all, which lets tests check a request that carries
    // no credentials.
    if (!authorization.empty()) req.headers.emplace_back("Authorization", authorization);
    auto res = http::Do(req);
    EXPECT_TRUE(res) << res.error().Text();
    // On a transport error the test is already marked failed, and an empty response is returned so
    // callers can still compare its fields.
    return res.value_or(http::ClientResponse{});
  }

  http::ClientResponse Enroll(const nlohmann::json& body,
                              const std::string& authorization = fmt::format("Bearer {}",
                                                                             registrationKey)) {
    // The body is always valid JSON here; tests that need undecodable text call Call directly
    // instead.
    return Call("POST", "/api/server/enroll", authorization, body.dump());
  }

 protected:
  TestDeps& App() { return *app_; }

 private:
  std::unique_ptr<TestDeps> app_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace skyvane::testing
