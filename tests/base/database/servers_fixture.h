#pragma once

// A migrated scratch database and its mapper handle, for tests of the server store and of the
// code above it, with helpers that write server rows directly.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "lib/pg/pool.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {

class ServerDbTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    // Enough sessions for the concurrency cases to really run side by side.
    const std::string url =
        Url() + (Url().find('?') == std::string::npos ? "?" : "&") + "pool_max_conns=40";
    auto db = database::SetupDatabase(true, url);
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }

  void TearDown() override {
    db_ = {};
    PgTest::TearDown();
  }

  database::DbMap& Db() { return *db_.map; }
  pg::Pool& Pool() { return *db_.pool; }

  // Runs SQL (several statements allowed) and fails the test on an error.
  void Sql(const std::string& sql) {
    auto res = Db().Exec(sql);
    ASSERT_TRUE(res) << res.error().Text() << "\n" << sql;
  }

  int64_t Count(const std::string& sql) {
    auto n = Db().SelectInt(sql);
    EXPECT_TRUE(n) << n.error().Text();
    return n.value_or(-1);
  }

 private:
  database::Database db_;
};

}  // namespace skyvane::testing
