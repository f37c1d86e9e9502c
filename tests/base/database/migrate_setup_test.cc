// The start-up entry point: it answers the database handles with every table registered, and
// refuses a connection string it cannot use. Processes that start at once migrate one after the
// other, under an advisory lock.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/database/migrate.h"
#include "lib/pg/pool.h"
#include "tests/base/database/schema_catalog.h"
#include "tests/base/database/schema_expected.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

class SetupDatabaseTest : public PgTest {};

TEST_F(SetupDatabaseTest, AnswersHandlesWithEveryTableRegistered) {
  EXPECT_FALSE(database::SetupDatabase(true, "not a connection string").has_value());

  const auto db = database::SetupDatabase(true, Url());
  ASSERT_TRUE(db.has_value()) << db.error().Text();

  std::vector<std::string> registered;
  for (const auto* table : db->map->Tables()) registered.push_back(table->TableName());
  // Registration order, packages last; the package counters, the hardware digests and the
  // shared jobs' claims and the activity trail are written by plain statements and have no
  // record type; the measurements' default partitions are written through their tables.
  std::vector<std::string> mapped = SchemaTables();
  for (const char* plain :
       {"package_stats", "server_hardware_digest", "job_instances", "server_jobs", "job_runs",
        "activity", "activity_default", "data_point_default", "cpu_data_point_default",
        "disk_data_point_default", "block_device_data_point_default"}) {
    std::erase(mapped, plain);
  }
  EXPECT_EQ(registered, mapped);
  // The package buckets are tables of their own, beside the documented ones.
  EXPECT_EQ(Query(Url(),
                  "select count(*) from pg_tables where schemaname = 'public' "
                  "and tablename not like 'packages\\_bucket\\_%'"),
            (std::vector<Row>{{std::to_string(SchemaTables().size())}}));
}

using namespace std::chrono_literals;

class ConcurrentMigrationTest : public PgTest {
 protected:
  void expectTheSchema() {
    const auto catalog = ReadCatalog(Url(), SchemaTables());
    EXPECT_EQ(catalog.columns, ExpectedColumns());
    EXPECT_EQ(catalog.constraints, ExpectedConstraints());
    EXPECT_EQ(catalog.foreignKeys, ExpectedForeignKeys());
    EXPECT_EQ(catalog.triggers, ExpectedTriggers());
  }
};

// Without the lock the two would collide on "create table if not exists" and "create extension
// if not exists", which race in PostgreSQL.
TEST_F(ConcurrentMigrationTest, TwoStartsAtOnceBothSucceedOnAFreshDatabase) {
  std::latch start(2);
  auto run = [&] {
    start.arrive_and_wait();
    return database::SetupDatabase(true, Url(), {.statementTimeout = 2500ms});
  };
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  for (auto* f : {&first, &second}) {
    auto db = f->get();
    ASSERT_TRUE(db) << db.error().Text();
    // The lifted limit ended with the migration's session.
    auto limit = db->pool->Exec("show statement_timeout");
    ASSERT_TRUE(limit) << limit.error().Text();
    EXPECT_EQ(limit->Text(0, 0), "2500ms");
    EXPECT_EQ(db->pool->GetStats().total, 1);
  }
  expectTheSchema();
}

TEST_F(ConcurrentMigrationTest, AMigrationWaitsForTheLockHeldElsewhere) {
  auto holder = pg::Pool::Create(Url());
  ASSERT_TRUE(holder);
  auto session = (*holder)->Acquire();
  ASSERT_TRUE(session);
  ASSERT_TRUE(
      (*session)->Exec(fmt::format("select pg_advisory_lock({})", database::MigrationLockKey)));

  auto migration =
      std::async(std::launch::async, [&] { return database::SetupDatabase(true, Url()); });
  EXPECT_EQ(migration.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(Query(Url(), "select count(*) from pg_tables where schemaname = 'public'"),
            (std::vector<Row>{{"0"}}));

  ASSERT_TRUE(
      (*session)->Exec(fmt::format("select pg_advisory_unlock({})", database::MigrationLockKey)));
  auto db = migration.get();
  ASSERT_TRUE(db) << db.error().Text();
  expectTheSchema();
}

}  // namespace
}  // namespace skyvane::testing
