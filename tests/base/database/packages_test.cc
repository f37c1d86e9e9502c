// The package inventory: replacing a server's list in one statement and one transaction, the
// counters kept beside it, pending updates growing or not, and the listings.

#include "base/database/packages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/database/migrate.h"
#include "base/database/servers.h"
#include "lib/json/json.h"
#include "tests/base/database/servers_fixture.h"

namespace skyvane::testing {
namespace {

using namespace database;

// Sets installedVersion only for an installed package. mostRecentVersion is "1.1" when an update
// is pending and "1.0" otherwise, so the two versions differ exactly when hasUpdate is set.
Package pkg(std::string name, bool installed = true, bool update = false,
            bool autoInstalled = false) {
  Package p;
  p.name = std::move(name);
  p.isInstalled = installed;
  p.hasUpdate = update;
  p.isAutoInstalled = autoInstalled;
  if (installed) p.installedVersion = "1.0";
  p.mostRecentVersion = update ? "1.1" : "1.0";
  p.summary = "summary of " + p.name;
  p.source = "bookworm/main";
  p.architecture = "amd64";
  return p;
}

// n packages named prefix0..prefix{n-1}; every third has an update, every fifth is not
// installed, every seventh is auto-installed.
std::vector<Package> fleetList(int n, const std::string& prefix = "pkg") {
  std::vector<Package> out;
  for (int i = 0; i < n; ++i) {
    // For example, with n = 10, pkg0, pkg3, pkg6 and pkg9 have updates, pkg0 and pkg5 are not
    // installed, and pkg0 and pkg7 are auto-installed.
    out.push_back(pkg(fmt::format("{}{}", prefix, i), i % 5 != 0, i % 3 == 0, i % 7 == 0));
  }
  return out;
}

// Each test starts with two empty servers, m1 and m2. The Server values carry only the machine id,
// which is all the package calls here are given.
class PackagesTest : public ServerDbTest {
 protected:
  void SetUp() override {
    ServerDbTest::SetUp();
    // Stops early if the base setup already failed fatally, so that creating servers does not add
    // errors on top of the first one.
    if (HasFatalFailure()) return;
    for (const char* id : {"m1", "m2"}) {
      ASSERT_TRUE(CreateServerShell(Db(), id, std::string("host-") + id, 1,
                                    std::string("token-") + id, "h"));
    }
    m1.machineId = "m1";
    m2.machineId = "m2";
  }

  // The counters as the server's rows hold them now.
  PackageStats counted(const std::string& id) {
    // Counts from the rows themselves, one filter per counter. A row can fall into several
    // counters or into none: an installed package with an update counts in both update_count and
    // installed_count. A server with no rows gives zeros, not nulls.
    auto stats = Db().SelectOne<PackageStats>(
        "select count(*) filter (where has_update) as update_count, "
        "count(*) filter (where is_installed and not is_auto_installed) as installed_count, "
        "count(*) filter (where is_auto_installed) as auto_installed_count, "
        "count(*) filter (where not is_installed and not is_auto_installed and not has_update) "
        "as available_count from packages where server_id = $1",
        id);
    EXPECT_TRUE(stats) << stats.error().Text();
    // On a failed query every field is -1, so the comparison fails instead of matching stored
    // zeros.
    return stats.value_or(PackageStats{-1, -1, -1, -1});
  }

  void expectCountersMatch(const std::string& id) {
    auto stored = GetStoredPackageStats(Db(), id);
    ASSERT_TRUE(stored) << stored.error().Text();
    const PackageStats want = counted(id);
    // Compares the two structs through their JSON text. The second check expects
    // servers.last_reported to hold the number of packages with an update.
    EXPECT_EQ(json::Encode(*stored), json::Encode(want)) << "server " << id;
    EXPECT_EQ(Count("select last_reported from servers where machine_id = '" + id + "'"),
              want.updateCount);
  }

  Server m1, m2;
};

TEST_F(PackagesTest, CountersFollowEveryChangeOfTheList) {
  // changed alters values in three rows. shrunk keeps only the first ten rows. twice repeats the
  // first of those as an eleventh entry, which the replacement must reject.
  std::vector<Package> changed = fleetList(40);
  changed[1].hasUpdate = true;
  changed[2].isInstalled = false;
  changed[3].isAutoInstalled = true;
  std::vector<Package> shrunk(changed.begin(), changed.begin() + 10);
  std::vector<Package> twice = shrunk;
  twice.push_back(twice.front());

  struct Step {
    const char* what;
    std::vector<Package> list;
    bool ok;
  };
  const std::vector<Step> steps = {
      {"first load", fleetList(40), true}, {"unchanged", fleetList(40), true},
      {"values changed", changed, true},   {"rows removed", shrunk, true},
      {"a name twice", twice, false},      {"empty list", {}, true},
      {"reloaded", fleetList(40), true},
  };
  // m2 gets seven rows of its own first, so the end of the test can show that changes to m1 never
  // reached m2's rows or counters.
  ASSERT_TRUE(ReplacePackages(Db(), m2, fleetList(7, "other")));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Row count before the step. A rejected list must leave exactly this many rows.
    const int64_t rowsBefore = Count("select count(*) from packages where server_id = 'm1'");
    auto replaced = ReplacePackages(Db(), m1, step.list);
    ASSERT_EQ(replaced.has_value(), step.ok);
    const int64_t rows = Count("select count(*) from packages where server_id = 'm1'");
    EXPECT_EQ(rows, step.ok ? static_cast<int64_t>(step.list.size()) : rowsBefore);
    // Runs after every step, including the rejected list and the empty list, where all four
    // counters must read zero.
    expectCountersMatch("m1");
  }
  expectCountersMatch("m2");  // the other server's list was never touched
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm2'"), 7);

  // Deleting m1 must also remove its counter row, while m2's counters still match its rows.
  ASSERT_TRUE(DeleteServer(Db(), "m1"));
  EXPECT_EQ(Count("select count(*) from package_stats where server_id = 'm1'"), 0);
  expectCountersMatch("m2");
}

TEST_F(PackagesTest, ListNamingAPackageTwiceChangesNothing) {
  ASSERT_TRUE(ReplacePackages(Db(), m1, fleetList(5)));
  // Snapshot of the listing before the bad list. After the rejection the listing must encode to
  // the same text.
  const std::string before = json::Encode(*GetInstalledPackages(Db(), m1));
  std::vector<Package> twice = fleetList(5);
  // pkg0 appears twice with different values, and the error text must name it.
  twice[4] = twice[0];
  twice[4].mostRecentVersion = "9.9";
  auto replaced = ReplacePackages(Db(), m1, twice);
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().Text().find("pkg0"), std::string::npos) << replaced.error().Text();
  EXPECT_EQ(json::Encode(*GetInstalledPackages(Db(), m1)), before);
}

TEST_F(PackagesTest, FiveThousandPackagesMergeInOneStatementAndOneTransaction) {
  // Starts from 2000 rows with other names, so the replacement has to delete all of them as well
  // as insert the 5000 new ones.
  ASSERT_TRUE(ReplacePackages(Db(), m1, fleetList(2000, "gone")));
  std::vector<Package> list = fleetList(5000);
  auto replaced = ReplacePackages(Db(), m1, list);
  ASSERT_TRUE(replaced) << replaced.error().Text();
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm1'"), 5000);
  // Rows written by one command of one transaction share their xmin and their command id; the
  // counters were written by the same transaction.
  EXPECT_EQ(Count("select count(distinct xmin::text) from packages where server_id = 'm1'"), 1);
  EXPECT_EQ(Count("select count(distinct cmin::text) from packages where server_id = 'm1'"), 1);
  // Every one of the 5000 package rows shares its xmin with m1's counter row, so the counters were
  // written in the same transaction as the rows.
  EXPECT_EQ(Count("select count(*) from packages p, package_stats s "
                  "where p.server_id = 'm1' and s.server_id = 'm1' "
                  "and s.xmin::text = p.xmin::text"),
            5000);
  expectCountersMatch("m1");
  // Re-sending the same list rewrites no row.
  ASSERT_TRUE(ReplacePackages(Db(), m1, list));
  // After the identical list is sent again, the rows still carry a single xmin.
  EXPECT_EQ(Count("select count(distinct xmin::text) from packages where server_id = 'm1'"), 1);
}

TEST_F(PackagesTest, MoreUpdatesOnlyWhenThePendingCountGrows) {
  // Overrides the update flags from fleetList, so exactly the first n of the ten packages have an
  // update.
  auto withUpdates = [](int n) {
    std::vector<Package> list = fleetList(10);
    for (int i = 0; i < 10; ++i) list[i].hasUpdate = i < n;
    return list;
  };
  struct Case {
    int before, after;
    bool more;
  };
  // hasMoreUpdates is true only when the count of pending updates rises. 3 -> 5 gives true, while
  // 5 -> 5, 5 -> 2 and 0 -> 0 give false.
  for (const Case c : {Case{3, 5, true}, Case{5, 5, false}, Case{5, 2, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(fmt::format("{} -> {}", c.before, c.after));
    ASSERT_TRUE(ReplacePackages(Db(), m1, withUpdates(c.before)));
    auto replaced = ReplacePackages(Db(), m1, withUpdates(c.after));
    ASSERT_TRUE(replaced) << replaced.error().Text();
    EXPECT_EQ(replaced->hasMoreUpdates, c.more);
    // The result lists every package with an update after the replacement, not only the new ones,
    // and each one has its serverId filled in.
    EXPECT_EQ(static_cast<int>(replaced->packagesWithUpdates.size()), c.after);
    for (const Package& p : replaced->packagesWithUpdates) {
      EXPECT_TRUE(p.hasUpdate);
      EXPECT_EQ(p.serverId, "m1");
    }
    // last_reported follows the update count, so it ends at the after value of each case.
    EXPECT_EQ(Count("select last_reported from servers where machine_id = 'm1'"), c.after);
  }
}

TEST_F(PackagesTest, DroppedPackageComesBackAndValuesAreOverwritten) {
  std::vector<Package> list = {pkg("curl"), pkg("vim", false)};
  ASSERT_TRUE(ReplacePackages(Db(), m1, list));
  // The second list drops curl. The third brings curl back with no installed version and a new
  // summary, and the row must take the new values, including the null.
  ASSERT_TRUE(ReplacePackages(Db(), m1, {list[1]}));
  list[0].installedVersion.reset();
  list[0].isInstalled = false;
  list[0].summary = "new summary";
  ASSERT_TRUE(ReplacePackages(Db(), m1, list));
  auto rows =
      Db().Select<Package>("select * from packages where server_id = 'm1' and name = 'curl'");
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_FALSE(rows->front().installedVersion.has_value());
  EXPECT_EQ(rows->front().summary, "new summary");
  EXPECT_FALSE(rows->front().isInstalled);
}

TEST_F(PackagesTest, ConcurrentReplacementsOfOneServerLeaveMatchingCounters) {
  // Each round runs four writers against m1 at once, with list sizes that differ by writer and
  // round. In round 0 the sizes are 50, 60, 70 and 80.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([this, w, round] {
        // Disjoint names, so nothing but the counter lock orders the writers.
        (void)ReplacePackages(Db(), m1, fleetList(50 + 10 * w + round, fmt::format("w{}-", w)));
      });
    }
    // Destroying the jthreads joins them, so the counters are checked only after every writer has
    // finished.
    writers.clear();
    expectCountersMatch("m1");
  }
}

TEST_F(PackagesTest, ListingWithCountersAnswersAsCountingThePartitionsDid) {
  ASSERT_TRUE(ReplacePackages(Db(), m1, fleetList(30)));
  // m3 has no package rows, so its listed counters must be the zeros that counted gives.
  ASSERT_TRUE(CreateServerShell(Db(), "m3", "host-m3", 1, "token-m3", "h"));  // never replaced
  Sql("update servers set hostname = machine_id");
  auto listed = GetAllServers(Db(), true, false);
  ASSERT_TRUE(listed) << listed.error().Text();
  auto plain = GetAllServers(Db(), false, false);
  ASSERT_TRUE(plain);
  // Fills the plain listing's counters from a fresh count. The listing that came with counters
  // must then encode to the same line.
  for (Server& s : *plain) s.packageStats = counted(s.machineId);
  EXPECT_EQ(json::EncodeLine(*listed), json::EncodeLine(*plain));
}

// Writes that bypass the replacement, straight into a server's bucket or through the partitioned
// table, still reach the counters the server list shows. (A truncate of a bucket empties every
// server in it.)
TEST_F(PackagesTest, CountersFollowWritesByAnyPath) {
  ASSERT_TRUE(ReplacePackages(Db(), m1, fleetList(30)));
  ASSERT_TRUE(ReplacePackages(Db(), m2, fleetList(9)));
  // Reads which partition holds a server's rows through tableoid. On failure it records the
  // failure and returns an empty string.
  auto bucketOf = [this](const char* id) {
    auto res =
        Db().Exec("select tableoid::regclass::text from packages where server_id = $1 limit 1",
                  std::string(id));
    EXPECT_TRUE(res && res->Rows() == 1);
    return res && res->Rows() == 1 ? std::string(res->Text(0, 0)) : std::string();
  };
  const std::string bucketM1 = bucketOf("m1");
  const std::string bucketM2 = bucketOf("m2");
  ASSERT_TRUE(bucketM1.starts_with("packages_bucket_")) << bucketM1;
  const std::string columns =
      "(name, installed_version, most_recent_version, has_update, is_auto_installed, "
      "is_installed, server_id, summary, source, architecture)";
  // Touches the rows in order: direct inserts into m1's bucket (one row with an update, one that
  // is available), an insert through the parent table, updates and deletes both ways, moving pkg29
  // to m2 (which changes both servers), truncating m2's bucket, and one insert after the truncate.
  const char* writes[] = {
      "insert into {m1} {columns} values ('direct', '1', '2', true, false, true, 'm1', 's', "
      "'x', 'amd64'), ('direct-available', null, '1', false, false, false, 'm1', 's', 'x', "
      "'amd64')",
      "insert into packages {columns} values ('parent', '1', '1', false, true, true, 'm1', 's', "
      "'x', "
      "'amd64')",
      "update {m1} set has_update = true where server_id = 'm1' and name like 'pkg1%'",
      "update packages set is_installed = false, is_auto_installed = false, has_update = false "
      "where server_id = 'm1' and name = 'pkg2'",
      "delete from {m1} where server_id = 'm1' and name = 'pkg4'",
      "delete from packages where server_id = 'm1' and name in ('pkg5', 'pkg6')",
      "update packages set server_id = 'm2' where server_id = 'm1' and name = 'pkg29'",
      "truncate {m2}",
      "insert into {m2} {columns} values ('after-truncate', '1', '1', false, false, true, 'm2', "
      "'s', 'x', 'amd64')",
  };
  for (const char* write : writes) {
    // fmt::runtime is needed because the templates are runtime strings. The named arguments fill
    // in {columns}, {m1} and {m2}.
    Sql(fmt::format(fmt::runtime(write), fmt::arg("columns", columns), fmt::arg("m1", bucketM1),
                    fmt::arg("m2", bucketM2)));
    auto listed = GetAllServers(Db(), true, false);
    ASSERT_TRUE(listed) << listed.error().Text();
    // After each write, every listed server's counters are compared with a fresh count.
    for (const Server& server : *listed) {
      EXPECT_EQ(json::Encode(server.packageStats), json::Encode(counted(server.machineId)))
          << server.machineId << " after: " << write;
    }
  }
}

// A list equal to the last one is not merged again, unless the rows were written since by
// another path: then the list puts them right.
TEST_F(PackagesTest, AnUnchangedListIsSkippedUntilTheRowsAreWrittenElsewhere) {
  const std::vector<Package> list = fleetList(20);
  ASSERT_TRUE(ReplacePackages(Db(), m1, list));
  // The first replacement stores a digest of the list beside the counters.
  EXPECT_EQ(Count("select count(*) from package_stats where server_id = 'm1' "
                  "and list_digest is not null"),
            1);
  auto again = ReplacePackages(Db(), m1, list);
  ASSERT_TRUE(again) << again.error().Text();
  // An identical list goes from 7 updates to 7, so there are no more updates.
  EXPECT_FALSE(again->hasMoreUpdates);
  EXPECT_EQ(again->packagesWithUpdates.size(), 7u);  // pkg0, pkg3, ... pkg18

  // A direct write changes pkg3's summary and clears its update, so the update count drops from 7
  // to 6.
  Sql("update packages set summary = 'changed by hand', has_update = false "
      "where server_id = 'm1' and name = 'pkg3'");
  auto restored = ReplacePackages(Db(), m1, list);
  ASSERT_TRUE(restored) << restored.error().Text();
  // The same list sent again must rewrite pkg3. The hand-written summary is gone, and the count
  // goes from 6 back to 7, so hasMoreUpdates is true.
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm1' "
                  "and summary = 'changed by hand'"),
            0);
  EXPECT_TRUE(restored->hasMoreUpdates) << "pkg3's update is back";
  expectCountersMatch("m1");
}

TEST_F(PackagesTest, MigrationFillsCountersOfAnOlderDatabaseOnce) {
  ASSERT_TRUE(ReplacePackages(Db(), m1, fleetList(25)));
  ASSERT_TRUE(ReplacePackages(Db(), m2, fleetList(12)));
  // Dropping package_stats leaves rows with no counters. SetupDatabase must recreate the table and
  // fill it from the 25 and 12 rows.
  Sql("drop table package_stats");
  auto again = SetupDatabase(true, Url());
  ASSERT_TRUE(again) << again.error().Text();
  expectCountersMatch("m1");
  expectCountersMatch("m2");
  // Later starts leave the table alone.
  Sql("update package_stats set update_count = 999 where server_id = 'm2'");
  ASSERT_TRUE(SetupDatabase(true, Url()));
  EXPECT_EQ(Count("select update_count from package_stats where server_id = 'm2'"), 999);
}

TEST_F(PackagesTest, AvailableListingOrdersByNearnessAndLeavesInstalledOut) {
  std::vector<Package> list;
  // 80 uninstalled packages give more candidates than the limit of 50.
  for (int i = 0; i < 80; ++i) list.push_back(pkg(fmt::format("lib{}-dev", i), false));
  list.push_back(pkg("nginx-full", false));
  list.push_back(pkg("nginx", true));
  list.push_back(pkg("$virtual-nginx", false));
  ASSERT_TRUE(ReplacePackages(Db(), m1, list));

  // There are 81 candidates that are not installed and do not start with '$'. The limit cuts them
  // to 50, with the exact name first.
  auto found = GetAvailablePackages(Db(), m1, "nginx-full", 50);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 50u);
  EXPECT_EQ(found->front().name, "nginx-full");
  for (const Package& p : *found) {
    EXPECT_FALSE(p.isInstalled) << p.name;
    EXPECT_NE(p.name.front(), '$');
  }
  // With an empty search the order is by name as text, so lib0-dev and lib1-dev come first, ahead
  // of lib10-dev.
  auto byName = GetAvailablePackages(Db(), m1, "", 3);
  ASSERT_TRUE(byName);
  ASSERT_EQ(byName->size(), 3u);
  EXPECT_EQ(byName->front().name, "lib0-dev");
  EXPECT_EQ((*byName)[1].name, "lib1-dev");

  auto installed = GetInstalledPackages(Db(), m1);
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->size(), 1u);
  // Only nginx was given an installed flag.
  EXPECT_EQ(installed->front().name, "nginx");
}

TEST_F(PackagesTest, PackageStatusIsStored) {
  ASSERT_TRUE(SetPackageStatus(Db(), m1, PackageStatusUpdating));
  // The status column holds the status value as a number, read back through Count.
  EXPECT_EQ(Count("select status from servers where machine_id = 'm1'"), PackageStatusUpdating);
  ASSERT_TRUE(SetPackageStatus(Db(), m1, PackageStatusIdle));
  EXPECT_EQ(Count("select status from servers where machine_id = 'm1'"), PackageStatusIdle);
}

}  // namespace
}  // namespace skyvane::testing
