// The server inventory read back whole and as a list, against a migrated database.

#include "base/database/servers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "tests/base/database/servers_fixture.h"

namespace skyvane::testing {
namespace {

using namespace database;

// A server row with everything a refresh writes; hostname orders the list.
std::string serverRow(const std::string& id, const std::string& hostname, bool docker) {
  // Each id appears three times through {0}, so host, token and name stay distinct per server and
  // the token can be checked as "secret-" plus the machine id; the trailing semicolon lets several
  // rows be joined into one Sql call.
  return fmt::format(
      "insert into servers (machine_id, hoster, communication_host, communication_port, "
      "communication_token, hostname, ram, uptime, status, last_reported, firewall_enabled, "
      "sync_firewall, cost, billing_period, relay_client_id, relay_server_id, server_name, "
      "is_online, auto_update, docker_available) values ('{0}', 'hoster', 'host-{0}', 7000, "
      "'secret-{0}', '{1}', 2048, 99, 0, 3, true, false, 4.5, 1, 11, 12, 'name-{0}', true, "
      "true, {2});",
      id, hostname, docker ? "true" : "false");
}

// Rows of every hardware table for server "m1", some of which must not be read back.
constexpr const char* hardwareRows = R"(
insert into operating_systems (version, name, server_id) values ('12', 'Debian', 'm1');
insert into cpus (id, vendor, model, architecture, core_count, server_id) values
  (1, 'AMD', 'EPYC', 'x86_64', 4, 'm1'), (2, 'AMD', 'EPYC', 'x86_64', 4, 'm1'),
  (3, 'AMD', 'coreless', 'x86_64', 0, 'm1');
-- the cores of both CPUs interleaved, and inserted against id order
insert into cpu_cores (id, clock_speed, name, cpu_id) values
  (8, 3000.5, 'core3', 2), (2, 2000, 'core1', 1), (1, 2000, 'core0', 1), (7, 3000, 'core2', 2),
  (4, 2000, 'core3', 1), (3, 2000, 'core2', 1), (6, 3000, 'core1', 2), (5, 3000, 'core0', 2);
insert into interfaces (id, mac, name, server_id) values
  (1, 'aa', 'eth1', 'm1'), (2, 'bb', 'eth0', 'm1'), (3, 'cc', 'lo-no-addresses', 'm1');
insert into addresses (address, is_v6, interface_id) values
  ('10.0.0.10', false, 1), ('10.0.0.9', false, 1), ('fe80::1', true, 1), ('192.168.1.2', false, 2);
insert into partitions (name, size, file_system, mount_point, server_id) values
  ('/dev/sda1', 1000, 'ext4', '/', 'm1');
insert into block_devices (server_id, name, family, capacity, rotation_per_minute) values
  ('m1', 'sda', 'Samsung', 500, 7200), ('m1', 'sdz', null, 0, null), ('m1', 'sdy', null, 10, null);
insert into data_point (id, timestamp, server_id, ram_used, ram_total, ram_available, swap_used,
  swap_total, swap_available, cpu_temperature) values
  ('d1', now(), 'm1', 0, 0, 0, 0, 0, 0, 0), ('d2', now(), 'm1', 0, 0, 0, 0, 0, 0, 0),
  ('d3', now(), 'm2', 0, 0, 0, 0, 0, 0, 0);
-- sda twice (the largest counters win), sdz with capacity 0, and an sda of another server
insert into block_device_data_point (device, temperature, power_on_time, power_cycle_count,
  data_point_id, timestamp) select r.*, p.timestamp from (values ('sda', 30, 100, 9, 'd1'),
  ('sda', 31, 120, 7, 'd2'), ('sdz', 1, 1, 1, 'd1'), ('sda', 1, 9999, 9999, 'd3')) r
  join data_point p on p.id = r.column5;
insert into packages (name, most_recent_version, has_update, is_auto_installed, is_installed,
  server_id) values ('a', '1', true, false, true, 'm1'), ('b', '1', false, false, true, 'm1'),
  ('c', '1', false, true, true, 'm1'), ('d', '1', false, false, false, 'm1'),
  ('e', '1', false, false, false, 'm1');
)";

// Fixture with three servers and hardware only for m1; m2 gets just one data point of its own,
// which lets the tests check that another server's measurements and a missing operating system are
// handled.
class ServerStoreTest : public ServerDbTest {
 protected:
  // Hostnames give the list order alpha (m2), bravo (m1), charlie (m3), unlike id order, and m2 is
  // the only server without Docker.
  void SetUp() override {
    ServerDbTest::SetUp();
    if (HasFatalFailure()) return;
    Sql(serverRow("m1", "bravo", true) + serverRow("m2", "alpha", false) +
        serverRow("m3", "charlie", true));
    Sql(hardwareRows);
  }
};

TEST_F(ServerStoreTest, FullServerCarriesEveryPartInItsOrder) {
  // The answer is checked both through its JSON encoding and through the struct, for fields the
  // encoding leaves out.
  auto server = GetFullServer(Db(), "m1");
  ASSERT_TRUE(server) << server.error().Text();
  const auto doc = nlohmann::json::parse(json::Encode(*server));

  EXPECT_EQ(doc["operatingSystem"], (nlohmann::json{{"version", "12"}, {"name", "Debian"}}));
  // The packages a to e fit these counts: a has an update, a and b are installed but not
  // auto-installed, c is auto-installed, and d and e are not installed.
  EXPECT_EQ(doc["packageStats"], (nlohmann::json{{"updateCount", 1},
                                                 {"installedCount", 2},
                                                 {"autoInstalledCount", 1},
                                                 {"availableCount", 2}}));

  // Two CPUs with cores ordered by core id; the CPU without cores is left out.
  ASSERT_EQ(doc["cpus"].size(), 2u);
  // Core order follows core id, not insertion order: CPU 1 has cores 1 to 4 and CPU 2 has cores 5
  // to 8, named core0 to core3 in each.
  for (const auto& cpu : doc["cpus"]) {
    EXPECT_EQ(cpu["coreCount"], 4);
    std::vector<std::string> names;
    for (const auto& core : cpu["cores"]) {
      // The core id orders the cores but is not part of the encoded core.
      EXPECT_FALSE(core.contains("id"));
      names.push_back(core["name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"core0", "core1", "core2", "core3"}));
  }

  // Interfaces by name, addresses numerically; an interface without addresses is left out.
  ASSERT_EQ(doc["interfaces"].size(), 2u);
  // eth0 has id 2 yet comes first, so interfaces are ordered by name; lo-no-addresses is missing.
  EXPECT_EQ(doc["interfaces"][0]["name"], "eth0");
  EXPECT_EQ(doc["interfaces"][1]["name"], "eth1");
  std::vector<std::string> addresses;
  for (const auto& a : doc["interfaces"][1]["addresses"]) addresses.push_back(a["address"]);
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "fe80::1"}));
  EXPECT_EQ(doc["interfaces"][1]["addresses"][2]["isV6"], true);

  // Only sda: sdz has no capacity, sdy no measurements; other servers' measurements don't count.
  ASSERT_EQ(doc["blockDevices"].size(), 1u);
  EXPECT_EQ(doc["blockDevices"][0]["name"], "sda");
  // sda has two rows for m1: (100, 9) from d1 and (120, 7) from d2; each counter takes its own
  // largest value, giving 120 and 9, and the 9999 row under m2's d3 is ignored.
  EXPECT_EQ(doc["blockDevices"][0]["powerOnTime"], 120);
  EXPECT_EQ(doc["blockDevices"][0]["powerCycleCount"], 9);
  EXPECT_EQ(doc["blockDevices"][0]["rotationPerMinute"], 7200);
  // No serial number was inserted, so it encodes as null rather than being dropped.
  EXPECT_EQ(doc["blockDevices"][0]["serialNumber"], nullptr);

  ASSERT_EQ(doc["partitions"].size(), 1u);
  // The column mount_point is encoded under the key mountpoint.
  EXPECT_EQ(doc["partitions"][0]["mountpoint"], "/");

  // No secret and no storage detail in the answer; unfilled parts are left out.
  for (const char* key :
       {"communicationToken", "relayClientId", "relayServerId", "firewallRules", "relayClient"}) {
    EXPECT_FALSE(doc.contains(key)) << key;
  }
  // Searching the whole encoded text catches the token under any key, not only communicationToken.
  EXPECT_EQ(json::Encode(*server).find("secret-m1"), std::string::npos);
  EXPECT_EQ(server->communicationToken, "secret-m1");  // still there for the satellite client
  // cost is read as the number 4.5 from the row.
  EXPECT_EQ(doc["cost"], 4.5);
}

TEST_F(ServerStoreTest, FullServerFailuresAreTellable) {
  auto missing = GetFullServer(Db(), "no-such-machine");
  ASSERT_FALSE(missing);
  // An unknown machine id is reported as NotFound.
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));

  // m2 has no operating-system row, so it cannot be read whole.
  auto noOs = GetFullServer(Db(), "m2");
  ASSERT_FALSE(noOs);
  // m2 exists, so the failure is a missing row of a part, told apart from NotFound by IsNoRows.
  EXPECT_FALSE(noOs.error().Is(ErrorKind::NotFound));
  EXPECT_TRUE(IsNoRows(noOs.error())) << noOs.error().Text();

  // Two rows are as wrong as none.
  Sql("insert into operating_systems (version, name, server_id) values ('13', 'Debian', 'm1')");
  auto twoOs = GetFullServer(Db(), "m1");
  ASSERT_FALSE(twoOs);
  EXPECT_FALSE(twoOs.error().Is(ErrorKind::NotFound));
}

TEST_F(ServerStoreTest, AddressThatIsNotAnAddressFailsTheRead) {
  // The bad address sits on eth0 (interface 2) of m1, so both reading m1's interfaces and reading
  // m1 whole fail.
  Sql("insert into addresses (address, is_v6, interface_id) values ('not-an-ip', false, 2)");
  Server server{.machineId = "m1"};
  EXPECT_FALSE(GetNetworkInterfaces(Db(), server));
  EXPECT_FALSE(GetFullServer(Db(), "m1"));
}

TEST_F(ServerStoreTest, ServerListsByFlags) {
  struct Case {
    bool withStats;
    bool dockerOnly;
    std::vector<std::string> hostnames;
  };
  // The Docker filter drops only alpha (m2); the stats flag changes no order, only whether package
  // stats are present.
  for (const Case& c :
       {Case{false, false, {"alpha", "bravo", "charlie"}},
        Case{true, false, {"alpha", "bravo", "charlie"}}, Case{false, true, {"bravo", "charlie"}},
        Case{true, true, {"bravo", "charlie"}}}) {
    SCOPED_TRACE(fmt::format("withStats={} dockerOnly={}", c.withStats, c.dockerOnly));
    auto servers = GetAllServers(Db(), c.withStats, c.dockerOnly);
    ASSERT_TRUE(servers) << servers.error().Text();
    std::vector<std::string> hostnames;
    for (const auto& s : *servers) {
      hostnames.push_back(s.hostname);
      // Lists carry no hardware, so cpus stay empty, and packageStats is filled only when asked
      // for.
      EXPECT_EQ(s.packageStats.has_value(), c.withStats);
      EXPECT_TRUE(s.cpus.empty());
      const auto doc = nlohmann::json::parse(json::Encode(s));
      EXPECT_EQ(doc.contains("packageStats"), c.withStats);
      EXPECT_FALSE(doc.contains("communicationToken"));
      // The token stays in the struct but never reaches the JSON.
      EXPECT_EQ(s.communicationToken, "secret-" + s.machineId);
      EXPECT_EQ(s.relayClientId, 11);
    }
    EXPECT_EQ(hostnames, c.hostnames);
  }

  auto withStats = GetAllServers(Db(), true, false);
  ASSERT_TRUE(withStats);
  // Index 1 is bravo, that is m1, by hostname order; its counts match the full read.
  const PackageStats& m1 = *(*withStats)[1].packageStats;  // bravo
  EXPECT_EQ((std::vector<int64_t>{m1.updateCount, m1.installedCount, m1.autoInstalledCount,
                                  m1.availableCount}),
            (std::vector<int64_t>{1, 2, 1, 2}));
  // alpha (m2) has no packages, and its stats encode as zeros rather than being left out.
  const auto alpha = nlohmann::json::parse(json::Encode((*withStats)[0]));
  EXPECT_EQ(alpha["packageStats"], (nlohmann::json{{"updateCount", 0},
                                                   {"installedCount", 0},
                                                   {"autoInstalledCount", 0},
                                                   {"availableCount", 0}}));
}

TEST_F(ServerStoreTest, OnlineFlagFollowsMarks) {
  Server m1{.machineId = "m1"};
  MarkServerOffline(Db(), m1);
  // All three rows start online, so marking m1 offline leaves 2.
  EXPECT_EQ(Count("select count(*) from servers where is_online"), 2);
  MarkServerOnline(Db(), m1);
  EXPECT_EQ(Count("select count(*) from servers where is_online"), 3);
  // An unknown id matches no row; the count stays 3, so no other row is touched.
  MarkServerOffline(Db(), Server{.machineId = "unknown"});  // nothing to change, nothing fails
  EXPECT_EQ(Count("select count(*) from servers where is_online"), 3);
}

}  // namespace
}  // namespace skyvane::testing
