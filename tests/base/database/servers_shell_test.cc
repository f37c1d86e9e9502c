// Creating and deleting server rows: the values a new row starts with, the unique columns, the
// packages that go with the row, and many of them at once.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/database/servers.h"
#include "tests/base/database/servers_fixture.h"

namespace skyvane::testing {
namespace {

using namespace database;

using ServerShellTest = ServerDbTest;

// The packages' tables are the schema's: servers come and go without adding or dropping one.
int64_t packageTableCount(DbMap& db) {
  return db.SelectInt("select count(*) from pg_inherits where inhparent = 'packages'::regclass")
      .value_or(-1);
}

TEST_F(ServerShellTest, NewRowStartsNeutralAndIsReadableEverywhere) {
  ASSERT_TRUE(CreateServerShell(Db(), "m1", "10.0.0.1", 8080, "token-1", "Hetzner"));

  auto row = Db().Get<Server>(std::string("m1"));
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().Text());
  const Server& s = **row;
  EXPECT_EQ(s.communicationHost, "10.0.0.1");
  EXPECT_EQ(s.communicationPort, 8080);
  EXPECT_EQ(s.communicationToken, "token-1");
  EXPECT_EQ(s.hoster, "Hetzner");
  EXPECT_TRUE(s.autoUpdate);
  EXPECT_EQ(s.status, PackageStatusIdle);
  EXPECT_EQ(s.serverName, "");
  EXPECT_EQ(s.hostname, "");
  EXPECT_FALSE(s.isOnline);
  EXPECT_FALSE(s.relayClientId.has_value());
  EXPECT_EQ(packageTableCount(Db()), 64);

  // Listing never trips over a server whose first refresh has not run yet.
  for (bool withStats : {false, true}) {
    auto all = GetAllServers(Db(), withStats, false);
    ASSERT_TRUE(all) << all.error().Text();
    EXPECT_EQ(all->size(), 1u);
  }
  // Read whole, it has no operating system yet.
  auto full = GetFullServer(Db(), "m1");
  ASSERT_FALSE(full);
  EXPECT_TRUE(IsNoRows(full.error()));
}

TEST_F(ServerShellTest, UniqueColumnsRefuseASecondServer) {
  ASSERT_TRUE(CreateServerShell(Db(), "m1", "10.0.0.1", 8080, "token-1", "h"));
  struct Case {
    const char* name;
    const char* machineId;
    const char* host;
    uint16_t port;
    const char* token;
  };
  for (const Case& c : {Case{"same machine id", "m1", "10.0.0.2", 8080, "token-2"},
                        Case{"same host, other port", "m2", "10.0.0.1", 9090, "token-2"},
                        Case{"same token", "m2", "10.0.0.2", 8080, "token-1"}}) {
    auto st = CreateServerShell(Db(), c.machineId, c.host, c.port, c.token, "h");
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().Text().find("duplicate key"), std::string::npos) << st.error().Text();
  }
  EXPECT_EQ(Count("select count(*) from servers"), 1);
}

TEST_F(ServerShellTest, DeleteTakesPackagesAndHardwareAlong) {
  ASSERT_TRUE(CreateServerShell(Db(), "m1", "10.0.0.1", 8080, "token-1", "h"));
  Sql("insert into cpus (vendor, model, architecture, core_count, server_id) "
      "values ('v', 'm', 'a', 1, 'm1');"
      "insert into packages (name, most_recent_version, has_update, is_auto_installed, "
      "is_installed, server_id) values ('p', '1', false, false, true, 'm1');");
  ASSERT_TRUE(DeleteServer(Db(), "m1"));
  EXPECT_EQ(Count("select count(*) from servers"), 0);
  EXPECT_EQ(Count("select count(*) from cpus"), 0);
  EXPECT_EQ(Count("select count(*) from packages"), 0);
  EXPECT_EQ(Count("select count(*) from package_stats"), 0);
  EXPECT_EQ(packageTableCount(Db()), 64);
  EXPECT_TRUE(DeleteServer(Db(), "m1"));  // gone already: nothing to do
}

// Creating a row once attached a partition, which made simultaneous enrolments deadlock.
TEST_F(ServerShellTest, ManyCreationsAndDeletionsAtOnceAllSucceed) {
  constexpr int threads = 16;
  constexpr int perThread = 5;
  // Rows that the deleting half removes while the others are created.
  for (int i = 0; i < threads * perThread / 2; ++i) {
    ASSERT_TRUE(CreateServerShell(Db(), fmt::format("old-{}", i), fmt::format("old-host-{}", i), 1,
                                  fmt::format("old-token-{}", i), "h"));
  }
  std::atomic<int> failures = 0;
  std::vector<std::string> errors(threads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([this, t, &failures, &errors] {
        for (int i = 0; i < perThread; ++i) {
          const int n = t * perThread + i;
          auto st = CreateServerShell(Db(), fmt::format("new-{}", n), fmt::format("host-{}", n),
                                      7000, fmt::format("token-{}", n), "h");
          if (st && t % 2 == 0)
            st = DeleteServer(Db(), fmt::format("old-{}", t / 2 * perThread + i));
          if (!st) {
            ++failures;
            errors[t] = st.error().Text();
          }
        }
      });
    }
  }
  EXPECT_EQ(failures, 0) << fmt::format("{}", fmt::join(errors, "\n"));
  EXPECT_EQ(Count("select count(*) from servers where machine_id like 'new-%'"),
            threads * perThread);
  EXPECT_EQ(packageTableCount(Db()), 64);
}

}  // namespace
}  // namespace skyvane::testing
