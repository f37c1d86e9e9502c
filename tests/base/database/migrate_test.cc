// Upgrading a database that an older release created: the columns the upgrade steps add, with
// their defaults on existing rows, the columns and constraint they drop, and the keys, indexes
// and triggers of the current schema.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/database/schema_catalog.h"
#include "tests/base/database/schema_expected.h"
#include "tests/base/database/schema_setup.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(SKYVANE_FIXTURE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using ColumnSets = std::map<std::string, std::set<std::string>>;

ColumnSets asSets(const std::map<std::string, std::vector<std::string>>& columns) {
  ColumnSets sets;
  for (const auto& [table, list] : columns) sets[table] = {list.begin(), list.end()};
  return sets;
}

// An upgraded table gets the added columns at its end, with the type and default of the step
// that added them, where a created table has the record's type and no default.
ColumnSets expectedUpgradedColumns() {
  const std::map<std::string, std::map<std::string, std::string>> added = {
      {"servers",
       {{"uptime bigint", "uptime bigint default 0"},
        {"is_online boolean", "is_online boolean default false"},
        {"docker_available boolean", "docker_available boolean default false"}}},
      {"ufw_rules", {{"protocol text", "protocol text default 'tcp'::text"}}},
      {"global_ufw_rules", {{"protocol text", "protocol text default 'tcp'::text"}}},
      {"packages",
       {{"summary text", "summary text default ''::text"},
        {"source text", "source text default ''::text"},
        {"architecture text", "architecture text default ''::text"}}},
      {"data_point",
       {{"cpu_temperature real", "cpu_temperature double precision not null default 0.0"}}},
      {"data_point_default",
       {{"cpu_temperature real", "cpu_temperature double precision not null default 0.0"}}},
      {"navari_token", {{"device_name text", "device_name text default ''::text"}}},
      {"alerts", {{"value real", "value double precision default 0"}}},
  };
  auto sets = asSets(ExpectedColumns());
  for (const auto& [table, changes] : added) {
    for (const auto& [fresh, upgraded] : changes) {
      EXPECT_EQ(sets[table].erase(fresh), 1u) << fresh;
      sets[table].insert(upgraded);
    }
  }
  return sets;
}

class MigrateTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    ASSERT_FALSE(Url().empty());
    ASSERT_EQ(ExecError(Url(), readFixture("old_schema.sql")), "");
  }

  std::string scalar(const std::string& sql) {
    const auto rows = Query(Url(), sql);
    if (rows.size() != 1 || rows[0].empty()) return "<no row>";
    return rows[0][0].value_or("<null>");
  }
};

TEST_F(MigrateTest, OldDatabaseGetsTheCurrentSchema) {
  const auto status = MigrateForTest(Url());
  ASSERT_TRUE(status.has_value()) << status.error().Text();

  const auto catalog = ReadCatalog(Url(), SchemaTables());
  EXPECT_EQ(asSets(catalog.columns), expectedUpgradedColumns());
  EXPECT_EQ(catalog.constraints, ExpectedConstraints());
  EXPECT_EQ(catalog.foreignKeys, ExpectedForeignKeys());
  EXPECT_EQ(catalog.triggers, ExpectedTriggers());
  for (const auto& [table, names] : ExpectedExtraIndexes()) {
    for (const auto& name : names) {
      EXPECT_EQ(scalar("select count(*) from pg_indexes where tablename = '" + table +
                       "' and indexname = '" + name + "'"),
                "1")
          << name;
    }
  }
}

TEST_F(MigrateTest, ExistingRowsTakeTheDefaultsOfTheAddedColumns) {
  ASSERT_EQ(ExecError(Url(), "insert into global_ufw_rules values (3, '25', 'Anywhere', 'deny')"),
            "");
  const auto status = MigrateForTest(Url());
  ASSERT_TRUE(status.has_value()) << status.error().Text();

  const auto server = Query(Url(),
                            "select uptime, is_online, auto_update, docker_available, "
                            "relay_client_id, relay_server_id from servers");
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0], (Row{"0", "f", "t", "f", std::nullopt, std::nullopt}));
  EXPECT_EQ(scalar("select string_agg(protocol, ',' order by id) from ufw_rules"), "tcp,tcp");
  EXPECT_EQ(scalar("select string_agg(protocol, ',' order by id) from global_ufw_rules"),
            "tcp,tcp,tcp");
  // The partition per server became hash buckets, with the old rows and their counters.
  const auto package =
      Query(Url(), "select server_id, name, summary, source, architecture from packages");
  ASSERT_EQ(package.size(), 1u);
  EXPECT_EQ(package[0], (Row{"old-1", "bash", "", "", ""}));
  EXPECT_EQ(scalar("select partstrat::text from pg_partitioned_table "
                   "where partrelid = 'packages'::regclass"),
            "h");
  EXPECT_EQ(scalar("select count(*) from pg_inherits where inhparent = 'packages'::regclass"),
            "64");
  EXPECT_EQ(scalar("select count(*) from pg_class where relname = 'packages_old-1'"), "0");
  EXPECT_EQ(scalar("select installed_count from package_stats where server_id = 'old-1'"), "1");
  EXPECT_EQ(scalar("select string_agg(cpu_temperature::text, ',') from data_point"), "0,0");
  // The points moved into the partitioned table with their readings, which took their point's
  // time; a point without a time got the earliest one, as the time is now part of its key.
  EXPECT_EQ(scalar("select partstrat::text from pg_partitioned_table "
                   "where partrelid = 'data_point'::regclass"),
            "r");
  EXPECT_EQ(scalar("select string_agg(id || ' ' || (timestamp = '2024-01-01T00:00:00Z')::text || "
                   "' ' || (timestamp = '-infinity')::text, ',' order by id) from data_point"),
            "dp-1 true false,dp-2 false true");
  for (const std::string table : {"cpu_data_point", "disk_data_point", "block_device_data_point"}) {
    EXPECT_EQ(
        scalar("select count(*) from " + table +
               " r join data_point p on p.id = r.data_point_id and p.timestamp = r.timestamp"),
        table == "cpu_data_point" ? "2" : "1")
        << table;
  }
  EXPECT_EQ(scalar("select device_name from navari_token"), "");
  // The old pending row is numbered but has no creation time, so it can never be activated; a
  // device paired before the upgrade counts as paired at the upgrade.
  EXPECT_EQ(scalar("select (id is not null and created_at is null and paired_at is not null and "
                   "last_used_at is null)::text from navari_token"),
            "true");
  EXPECT_EQ(scalar("select value::text || coalesce(identifier, '-') from alerts"), "0-");
}

TEST_F(MigrateTest, UpgradedDatabaseBehavesLikeAFreshOne) {
  ASSERT_TRUE(MigrateForTest(Url()).has_value());
  const auto before = ReadCatalog(Url(), SchemaTables());
  const auto again = MigrateForTest(Url());
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  const auto after = ReadCatalog(Url(), SchemaTables());
  EXPECT_EQ(after.columns, before.columns);
  EXPECT_EQ(after.constraints, before.constraints);
  EXPECT_EQ(after.indexes, before.indexes);

  // Rules differing only in protocol may now coexist.
  EXPECT_EQ(ExecError(Url(),
                      "insert into global_ufw_rules (\"to\", \"from\", action, protocol) "
                      "values ('22', 'Anywhere', 'allow', 'udp')"),
            "");
  // The server of the old release loses its packages and dependent rows with it.
  ASSERT_EQ(ExecError(Url(), "delete from servers where machine_id = 'old-1'"), "");
  EXPECT_EQ(scalar("select (select count(*) from packages) + (select count(*) from cpu_cores) + "
                   "(select count(*) from addresses) + "
                   "(select count(*) from cpu_data_point) + (select count(*) from log_entries)"),
            "0");
  EXPECT_EQ(scalar("select count(*) from ufw_rules"), "2");
}

// A constraint that existing rows violate stops the upgrade with the database's error; the
// steps before it stay applied and the ones after it do not run.
TEST_F(MigrateTest, RulesThatCollideOnceProtocolsExistStopTheUpgrade) {
  ASSERT_EQ(ExecError(Url(),
                      "insert into ufw_rules values (3, '22', 'Anywhere', 'allow', true, "
                      "3, null, 'old-1')"),
            "");
  const auto status = MigrateForTest(Url());
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().Text().find("ufw_rules_to_from_action_protocol_server_id_key"),
            std::string::npos)
      << status.error().Text();
  EXPECT_EQ(scalar("select count(*) from information_schema.columns where table_name = "
                   "'ufw_rules' and column_name in ('protocol', 'is_v6')"),
            "1");
  EXPECT_EQ(scalar("select count(*) from information_schema.columns where table_name = "
                   "'servers' and column_name = 'auto_update'"),
            "0");
}

}  // namespace
}  // namespace skyvane::testing
