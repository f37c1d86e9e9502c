// The schema a fresh database gets, read back from the catalog and compared with the documented
// tables; the package partitions that follow server rows; what a server delete takes along.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/base/database/schema_catalog.h"
#include "tests/base/database/schema_expected.h"
#include "tests/base/database/schema_setup.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

// Every test starts from a freshly migrated schema and works on it through raw SQL.
class SchemaTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    ASSERT_FALSE(Url().empty());
    const auto status = MigrateForTest(Url());
    ASSERT_TRUE(status.has_value()) << status.error().Text();
  }

  // ExecError returns "" on success. The ASSERT inside this helper returns only from exec, so the
  // calling test goes on after a failure.
  void exec(const std::string& sql) { ASSERT_EQ(ExecError(Url(), sql), "") << sql; }

  // Expects exactly one row. A missing row or a NULL becomes a marker string, so it shows up as a
  // plain mismatch in EXPECT_EQ.
  std::string scalar(const std::string& sql) {
    const auto rows = Query(Url(), sql);
    if (rows.size() != 1 || rows[0].empty()) return "<no row>";
    return rows[0][0].value_or("<null>");
  }
};

// Postgres builds an index for each primary key and unique constraint, so these join the extra
// indexes. The two-letter type suffix is cut off, e.g. "x_pkey p" becomes "x_pkey".
std::map<std::string, std::vector<std::string>> expectedIndexes() {
  std::map<std::string, std::vector<std::string>> indexes = ExpectedExtraIndexes();
  for (const auto& [table, constraints] : ExpectedConstraints()) {
    for (const auto& c : constraints) {
      if (c.ends_with(" p") || c.ends_with(" u")) {
        indexes[table].push_back(c.substr(0, c.size() - 2));
      }
    }
  }
  // Sorting makes the comparison independent of the order in which the constraints were listed.
  for (auto& [table, names] : indexes) std::sort(names.begin(), names.end());
  return indexes;
}

TEST_F(SchemaTest, FreshDatabaseHasTheDocumentedTablesKeysAndIndexes) {
  const auto catalog = ReadCatalog(Url(), SchemaTables());
  EXPECT_EQ(catalog.columns, ExpectedColumns());
  EXPECT_EQ(catalog.constraints, ExpectedConstraints());
  EXPECT_EQ(catalog.foreignKeys, ExpectedForeignKeys());
  EXPECT_EQ(catalog.indexes, expectedIndexes());
  EXPECT_EQ(catalog.triggers, ExpectedTriggers());

  // packages is hash-partitioned on server_id into a fixed 64 partitions.
  EXPECT_EQ(scalar("select pg_get_partkeydef('packages'::regclass)"), "HASH (server_id)");
  EXPECT_EQ(scalar("select count(*) from pg_inherits where inhparent = 'packages'::regclass"),
            "64");
  // ON ONLY shows the trigram index is defined on the partitioned parent itself.
  EXPECT_EQ(scalar("select indexdef from pg_indexes where indexname = 'packages_name_trgm_idx'"),
            "CREATE INDEX packages_name_trgm_idx ON ONLY public.packages USING gist (name "
            "gist_trgm_ops (siglen='32'))");
  EXPECT_EQ(scalar("select indexdef from pg_indexes where indexname = 'packages_summary_trgm_idx'"),
            "CREATE INDEX packages_summary_trgm_idx ON ONLY public.packages USING gist (summary "
            "gist_trgm_ops (siglen='32'))");
  // Exactly one helper function with this argument list must exist.
  EXPECT_EQ(scalar("select count(*) from pg_proc where proname = 'add_foreign_key_if_not_exists' "
                   "and pg_get_function_arguments(oid) = 'from_table text, from_column text, "
                   "to_table text, to_column text'"),
            "1");
}

TEST_F(SchemaTest, SecondRunSucceedsAndChangesNothing) {
  // The server row is needed first, as packages refers to servers.
  exec("insert into servers (machine_id, communication_host) values ('m1', '10.0.0.1')");
  exec(
      "insert into packages (name, most_recent_version, has_update, is_auto_installed, "
      "is_installed, server_id) values ('bash', '5.2', false, false, true, 'm1')");
  const auto before = ReadCatalog(Url(), SchemaTables());

  const auto status = MigrateForTest(Url());
  ASSERT_TRUE(status.has_value()) << status.error().Text();

  const auto after = ReadCatalog(Url(), SchemaTables());
  EXPECT_EQ(after.columns, before.columns);
  EXPECT_EQ(after.constraints, before.constraints);
  EXPECT_EQ(after.foreignKeys, before.foreignKeys);
  EXPECT_EQ(after.indexes, before.indexes);
  EXPECT_EQ(after.triggers, before.triggers);
  // Running migration again keeps existing rows.
  EXPECT_EQ(scalar("select count(*) from packages where server_id = 'm1'"), "1");
  // Exactly one foreign key on cpus: the second run added no duplicate.
  EXPECT_EQ(scalar("select count(*) from pg_constraint where contype = 'f'"
                   " and conrelid = 'cpus'::regclass"),
            "1");
}

// Servers come and go without a table made or dropped: their packages land in the buckets and
// leave with the server row, whatever the machine id holds.
TEST_F(SchemaTest, ServerRowsKeepAndLoseTheirPackagesInTheBuckets) {
  // Ids with spaces, quotes and SQL text check that partition routing and quoting hold for any
  // machine id.
  const std::vector<std::string> machineIds = {"0a1b2c3d4e5f", "Upper Case Id",
                                               "it's \"quoted\"; drop table servers; --"};
  for (const auto& id : machineIds) {
    SCOPED_TRACE(id);
    exec("insert into servers (machine_id) values (" + Literal(id) + ")");
    exec(
        "insert into packages (name, most_recent_version, has_update, is_auto_installed, "
        "is_installed, server_id) values ('vim', '9', true, false, true, " +
        Literal(id) + ")");
    EXPECT_EQ(scalar("select count(*) from packages where server_id = " + Literal(id)), "1");
  }
  for (const auto& id : machineIds) {
    SCOPED_TRACE(id);
    exec("delete from servers where machine_id = " + Literal(id));
    EXPECT_EQ(scalar("select count(*) from packages where server_id = " + Literal(id)), "0");
  }
  // Still 64: adding and deleting servers never created or dropped a partition.
  EXPECT_EQ(scalar("select count(*) from pg_inherits where inhparent = 'packages'::regclass"),
            "64");
}

TEST_F(SchemaTest, PackagesOfAnUnknownServerCannotBeStored) {
  // A non-empty error means the foreign key to servers rejected the row.
  EXPECT_NE(ExecError(Url(),
                      "insert into packages (name, most_recent_version, has_update, "
                      "is_auto_installed, is_installed, server_id) values "
                      "('vim', '9', true, false, true, 'nobody')"),
            "");
}

// Two servers with a row in every table that hangs off a server; one is deleted. Each has a data
// point of today, in today's partitions, and one of long ago, in the default partitions.
TEST_F(SchemaTest, DeletingAServerCascadesExceptFirewallRulesAndAlerts) {
  // Partitions for today onward must exist first. The rows 400 days old fall into the default
  // partitions.
  const auto days = CreateDataPointDaysForTest(Url());
  ASSERT_TRUE(days.has_value()) << days.error().Text();
  for (const std::string id : {"gone", "kept"}) {
    const auto sql = fmt::format(R"sql(
      insert into servers (machine_id, communication_host, communication_token)
        values ('{0}', 'host-{0}', 'token-{0}');
      insert into packages (name, most_recent_version, has_update, is_auto_installed,
                            is_installed, server_id) values ('bash', '5', false, false, true, '{0}');
      with c as (insert into cpus (vendor, server_id) values ('AMD', '{0}') returning id)
        insert into cpu_cores (name, cpu_id) select 'core0', id from c;
      insert into partitions (name, server_id) values ('/dev/sda1', '{0}');
      insert into operating_systems (name, server_id) values ('Debian', '{0}');
      with i as (insert into interfaces (name, server_id) values ('eth0', '{0}') returning id)
        insert into addresses (address, interface_id) select '10.0.0.1', id from i;
      insert into block_devices (name, server_id) values ('sda', '{0}');
      insert into log_entries (message, server_id) values ('line', '{0}');
      insert into data_point (id, timestamp, server_id)
        values ('dp-{0}', now(), '{0}'), ('dp-{0}-old', now() - interval '400 days', '{0}');
      insert into cpu_data_point (usage, cpu_id, data_point_id, timestamp)
        select 1, '0', id, timestamp from data_point where server_id = '{0}';
      insert into disk_data_point (partition, data_point_id, timestamp)
        select '/', id, timestamp from data_point where server_id = '{0}';
      insert into block_device_data_point (device, data_point_id, timestamp)
        select 'sda', id, timestamp from data_point where server_id = '{0}';
      insert into container_group ("group", id, server_id) values ('web', 'cg-{0}', '{0}');
      insert into recurring_container (id, name, server_id) values ('rc-{0}', 'job', '{0}');
      insert into recurring_container_run (id, recurring_container_id)
        values ('run-{0}', 'rc-{0}');
      insert into recurring_container_log_entry (id, recurring_container_run_id, message, position)
        values ('line-{0}', 'run-{0}', 'hello', 0);
      insert into ufw_rules ("to", "from", action, protocol, server_id)
        values ('22', 'Anywhere', 'allow', 'tcp', '{0}');
      insert into alerts (measurement, server_id, severity) values ('ram', '{0}', 'critical');
    )sql",
                                 id);
    exec(sql);
  }
  // Only 'gone' is deleted; 'kept' serves as the control for every count below.
  exec("delete from servers where machine_id = 'gone'");

  // Rows left in each table: the kept server's, plus the deleted server's firewall rule and
  // alert, which outlive it.
  const std::vector<std::pair<std::string, std::string>> remaining = {
      {"packages", "1"},
      {"cpus", "1"},
      {"cpu_cores", "1"},
      {"partitions", "1"},
      {"operating_systems", "1"},
      {"interfaces", "1"},
      {"addresses", "1"},
      {"block_devices", "1"},
      {"log_entries", "1"},
      {"data_point", "2"},
      {"cpu_data_point", "2"},
      {"disk_data_point", "2"},
      {"block_device_data_point", "2"},
      {"data_point_default", "1"},
      {"cpu_data_point_default", "1"},
      {"disk_data_point_default", "1"},
      {"block_device_data_point_default", "1"},
      {"container_group", "1"},
      {"recurring_container", "1"},
      {"recurring_container_run", "1"},
      {"recurring_container_log_entry", "1"},
      {"ufw_rules", "2"},
      {"alerts", "2"},
  };
  for (const auto& [table, rows] : remaining) {
    EXPECT_EQ(scalar("select count(*) from " + table), rows) << table;
  }
  // The deleted server's rule remains under its old server_id, with no cascade.
  EXPECT_EQ(scalar("select server_id from ufw_rules where server_id = 'gone'"), "gone");
  EXPECT_EQ(scalar("select server_id from alerts where server_id = 'gone'"), "gone");
}

TEST_F(SchemaTest, GlobalRulesAreUniqueByToFromActionAndProtocol) {
  exec(
      "insert into global_ufw_rules (\"to\", \"from\", action, protocol) values "
      "('53', 'Anywhere', 'allow', 'tcp'), ('53', 'Anywhere', 'allow', 'udp')");
  EXPECT_NE(ExecError(Url(),
                      "insert into global_ufw_rules (\"to\", \"from\", action, protocol) "
                      "values ('53', 'Anywhere', 'allow', 'udp')"),
            "");
  // Servers 'a' and 'b' do not exist, yet the insert succeeds, so ufw_rules has no foreign key to
  // servers. The same rule is allowed once per server.
  exec(
      "insert into ufw_rules (\"to\", \"from\", action, protocol, server_id) values "
      "('53', 'Anywhere', 'allow', 'tcp', 'a'), ('53', 'Anywhere', 'allow', 'tcp', 'b')");
  // Repeating a rule for the same server is rejected.
  EXPECT_NE(ExecError(Url(),
                      "insert into ufw_rules (\"to\", \"from\", action, protocol, server_id)"
                      " values ('53', 'Anywhere', 'allow', 'tcp', 'a')"),
            "");
}

}  // namespace
}  // namespace skyvane::testing
