#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "base/protocol/connection.h"
#include "base/protocol/limits.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::protocol {

inline constexpr const char* kToken = "comm-token-7f3a";

// A fresh fake satellite on IPv4 loopback for every test.
class SatelliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::FakeSatellite::Start();
    ASSERT_TRUE(started) << started.error().Text();
    fake_ = std::move(*started);
  }

  Satellite satellite(Limits limits = {}) const {
    return Satellite{fake_->Host(), fake_->Port(), kToken, limits};
  }

  std::unique_ptr<testing::FakeSatellite> fake_;
};

}  // namespace skyvane::protocol
