#pragma once

// A fresh, uniquely named PostgreSQL database per test, created from the server named by
// SKYVANE_TEST_DATABASE_URL and dropped afterwards, so tests never see each other's data.
//
//   class StoreTest : public skyvane::testing::PgTest {};
//   TEST_F(StoreTest, X) { auto pool = skyvane::pg::Pool::Create(Url()); ... }

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace skyvane::testing {

// Owns one scratch database; the destructor drops it, ending sessions still connected to it.
class ScratchDatabase {
 public:
  // Fails the current test (and leaves Url() empty) when the server cannot be reached.
  ScratchDatabase();
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& Name() const { return name_; }
  // Connection string of the scratch database, in the form the server URL was given in.
  const std::string& Url() const { return url_; }

 private:
  std::string adminUrl_;
  std::string name_;
  std::string url_;
};

// The server URL from SKYVANE_TEST_DATABASE_URL, or empty when unset.
std::string TestServerUrl();

// Connection string `url` pointed at database `name` (URL or key/value form).
std::string WithDatabase(const std::string& url, const std::string& name);

// GoogleTest fixture: one scratch database per test case.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& Url() const { return db_->Url(); }

 private:
  std::unique_ptr<ScratchDatabase> db_;
};

}  // namespace skyvane::testing
