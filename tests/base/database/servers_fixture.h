#pragma once

// A migrated scratch database installed as the process-wide database handles, for tests of the
// server store and of the code above it, with helpers that write server rows directly.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/database/helper.h"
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
    auto pool = pg::Pool::Create(url);
    ASSERT_TRUE(pool) << pool.error().Text();
    auto map = std::make_shared<database::DbMap>(*pool);
    ASSERT_TRUE(database::RegisterTables(*map));
    auto migrated = database::MigrateSchema(*map);
    ASSERT_TRUE(migrated) << migrated.error().Text();
    database::SetHandles(*pool, map);
  }

  void TearDown() override {
    database::SetHandles(nullptr, nullptr);
    PgTest::TearDown();
  }

  // Runs SQL (several statements allowed) and fails the test on an error.
  static void Sql(const std::string& sql) {
    auto res = database::Map().Exec(sql);
    ASSERT_TRUE(res) << res.error().Text() << "\n" << sql;
  }

  static int64_t Count(const std::string& sql) {
    auto n = database::Map().SelectInt(sql);
    EXPECT_TRUE(n) << n.error().Text();
    return n.value_or(-1);
  }
};

}  // namespace skyvane::testing
