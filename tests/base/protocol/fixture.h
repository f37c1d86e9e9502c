#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/protocol/connection.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::protocol {

inline constexpr const char* kToken = "comm-token-7f3a";

// Sets an environment variable for the life of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh fake satellite on IPv4 loopback for every test.
class SatelliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::FakeSatellite::Start();
    ASSERT_TRUE(started) << started.error().Text();
    fake_ = std::move(*started);
  }

  Satellite satellite() const { return Satellite{fake_->Host(), fake_->Port(), kToken}; }

  std::unique_ptr<testing::FakeSatellite> fake_;
};

}  // namespace skyvane::protocol
