/*
 * Management API fixture with server "m1" enrolled at a scripted fake satellite and every log line
 * captured in a locked buffer. The exchange timeout is cut to 400 ms so tests that wait on a
 * silent satellite finish quickly. setOnline and dialNowhere rewrite every server row.
 */
#pragma once

// The management API with server "m1" enrolled at a scripted satellite, and the log captured.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "base/logging/logging.h"
#include "tests/base/api/api_fixture.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/log_capture.h"

namespace skyvane::testing {

class SatelliteApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    logging::SetupLogging(
        logging::Options{.level = logging::Level::Info, .out = &out_, .alerts = {}});
    auto fake = FakeSatellite::Start();
    ASSERT_TRUE(fake);
    satellite_ = std::move(*fake);
    AddServer("m1", satellite_->Host(), satellite_->Port());
    // With a 400 ms limit, an exchange with a satellite that never answers fails in under half a
    // second.
    App().Satellite().exchangeTimeout = std::chrono::milliseconds(400);
    StartApi();
  }

  void TearDown() override {
    ApiTest::TearDown();
    satellite_->Stop();
    // Logging is reset so that the global logger no longer writes to out_, which is destroyed
    // together with the fixture.
    logging::SetupLogging(logging::Options{});
  }

  void setOnline(bool online) {
    // There is no where clause, so every server row is changed, not only m1.
    ASSERT_TRUE(Db().Exec("update servers set is_online = $1", online));
  }

  void dialNowhere() {
    ASSERT_TRUE(Db().Exec("update servers set communication_port = $1", RefusingPort()));
  }

  static nlohmann::json parse(const std::string& text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
  }

  std::unique_ptr<FakeSatellite> satellite_;
  LockedBuffer log_;
  std::ostream out_{&log_};
};

}  // namespace skyvane::testing
