// How a received document is written: wholesale replacement of the hardware rows, documents
// that carry only part of the members, a statement that fails inside the transaction, and a
// document that names another machine.

#include <map>
#include <string>

#include "tests/base/background/sysinfo_fixture.h"

namespace skyvane::background {
namespace {

// Ids of a hardware table's rows of the machine, in id order.
std::string idsQuery(std::string_view table) {
  return fmt::format("select string_agg(id::text, ',' order by id) from {} where server_id = $1",
                     table);
}

TEST_F(SysinfoTest, EveryRefreshReplacesTheHardwareRowsAndAppendsADataPoint) {
  FakeSatellite& fake = AddSatellite("m1");
  fake.On("SYSINFO LIST V3", Answer(Document("m1", 1)));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("m1")));
  const std::string firstPartitions = Value(idsQuery("partitions"), std::string("m1"));

  nlohmann::json second = Document("m1", 2);
  second["partitions"][1]["size"] = 2048000;  // changed hardware
  fake.On("SYSINFO LIST V3", Answer(second));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("m1")));

  EXPECT_EQ(Stored("m1").hostname, "m1-host-2");
  EXPECT_EQ(Count("partitions", "m1"), 2);
  EXPECT_NE(Value(idsQuery("partitions"), std::string("m1")), firstPartitions)
      << "changed hardware is replaced with new rows, not updated in place";
  EXPECT_EQ(Count("operating_systems", "m1"), 1);
  EXPECT_EQ(Count("block_devices", "m1"), 1);
  EXPECT_EQ(Count("cpus", "m1"), 1);
  EXPECT_EQ(Value("select count(*) from cpu_cores"), "2");
  EXPECT_EQ(Count("interfaces", "m1"), 2);
  EXPECT_EQ(Value("select count(*) from addresses"), "4");
  EXPECT_EQ(Count("data_point", "m1"), 2);
  EXPECT_EQ(Value("select count(*) from cpu_data_point"), "4");

  // A satellite that sends only a few members empties the kinds it left out.
  fake.On("SYSINFO LIST V3",
          Answer({{"machineId", "m1"}, {"hostname", "bare"}, {"interfaces", nullptr}}));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("m1")));

  EXPECT_EQ(Stored("m1").hostname, "bare");
  EXPECT_TRUE(Stored("m1").isOnline);
  for (const char* table : {"partitions", "block_devices", "interfaces"}) {
    EXPECT_EQ(Count(table, "m1"), 0) << table;
  }
  EXPECT_EQ(Value("select count(*) from addresses"), "0");
  EXPECT_EQ(Value("select count(*) from cpu_cores"), "0");
  EXPECT_EQ(Count("cpus", "m1"), 1);  // one CPU row per document, even an empty one
  EXPECT_EQ(Count("data_point", "m1"), 3);
}

// A document whose hardware is that of the last one leaves the hardware rows as they are (same
// rows, not rewritten) and still stores the server's columns and a new data point.
TEST_F(SysinfoTest, UnchangedHardwareIsNotWrittenAgain) {
  FakeSatellite& fake = AddSatellite("m1");
  nlohmann::json document = Document("m1", 1);
  fake.On("SYSINFO LIST V3", Answer(document));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("m1")));
  const std::string versions =
      "select string_agg(xmin::text || ':' || id::text, ',' order by id) from {} "
      "where server_id = $1";
  auto rowsOf = [&](std::string_view table) {
    return Value(fmt::format(fmt::runtime(versions), table), std::string("m1"));
  };
  const char* tables[] = {"partitions", "block_devices", "interfaces", "cpus", "operating_systems"};
  std::map<std::string, std::string> before;
  for (const char* table : tables) before[table] = rowsOf(table);

  document["uptime"] = 99999;
  document["dataPoint"]["cpus"][0]["usage"] = 77;
  fake.On("SYSINFO LIST V3", Answer(document));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("m1")));
  for (const char* table : tables) EXPECT_EQ(rowsOf(table), before[table]) << table;
  EXPECT_EQ(Stored("m1").uptime, 99999u);
  EXPECT_EQ(Count("data_point", "m1"), 2);

  document["partitions"][0]["size"] = 1;  // one changed member rewrites the hardware
  fake.On("SYSINFO LIST V3", Answer(document));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("m1")));
  EXPECT_NE(rowsOf("partitions"), before["partitions"]);
  EXPECT_EQ(Value("select size::text from partitions where server_id = 'm1' order by id limit 1"),
            "1");
}

// One failing statement aborts the transaction: nothing of the document is kept, the previous
// inventory stays, and the satellite still counts as online since it answered.
TEST_F(SysinfoTest, FailedStatementRollsBackEverythingAndFailsTheRefresh) {
  FakeSatellite& fake = AddSatellite("m1");
  fake.On("SYSINFO LIST V3", Answer(Document("m1", 1)));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("m1")));
  const std::string partitions = Value(idsQuery("partitions"), std::string("m1"));

  nlohmann::json broken = Document("m1", 2);
  broken["partitions"] = nlohmann::json::array();
  broken["dataPoint"]["disks"][0]["used"] = 18446744073709551615ull;  // beyond a bigint
  fake.On("SYSINFO LIST V3", Answer(broken));
  Exec("update servers set is_online = false");

  Status refreshed = RefreshServerSysinfo(Stored("m1"));
  EXPECT_FALSE(refreshed) << "a document that cannot be stored is a failed refresh";

  EXPECT_EQ(Stored("m1").hostname, "m1-host-1");
  EXPECT_EQ(Value(idsQuery("partitions"), std::string("m1")), partitions);
  EXPECT_EQ(Count("data_point", "m1"), 1);
  EXPECT_FALSE(Stored("m1").isOnline) << "nothing of the failed write is kept";
  // Log lines name the server by the host name stored before this refresh; the write stops at
  // the first failing statement.
  EXPECT_EQ(Logged("ERROR", "Failed to save disk data point", {"server=m1-host-1", "error="}), 1);
  EXPECT_EQ(Logged("ERROR", "Failed to save block device data point"), 0);
  EXPECT_EQ(Logged("ERROR", "Failed to commit transaction"), 0);
}

TEST_F(SysinfoTest, ServerRowThatCannotBeUpdatedStopsTheWriteAndLeavesTheOnlineFlag) {
  FakeSatellite& fake = AddSatellite("m1");
  nlohmann::json huge = Document("m1");
  huge["ram"] = 18446744073709551615ull;
  fake.On("SYSINFO LIST V3", Answer(huge));
  Exec("update servers set is_online = false");

  EXPECT_FALSE(RefreshServerSysinfo(Stored("m1")));

  EXPECT_FALSE(Stored("m1").isOnline);
  EXPECT_EQ(Count("partitions", "m1"), 0);
  EXPECT_EQ(Count("data_point", "m1"), 0);
  EXPECT_EQ(Logged("ERROR", "Failed to update server data", {"server=host-m1", "error="}), 1);
  EXPECT_EQ(Logged("ERROR", "Failed to save partitions"), 0);
}

// A satellite's document cannot rewrite another server: rows follow the server that was asked.
TEST_F(SysinfoTest, DocumentNamingAnotherMachineIsStoredForTheQueriedServer) {
  AddSatellite("victim").On("SYSINFO LIST V3", Answer(Document("victim", 1)));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("victim")));
  const std::string victimPartitions = Value(idsQuery("partitions"), std::string("victim"));

  nlohmann::json claim = Document("intruder", 7);
  claim["machineId"] = "victim";
  AddSatellite("intruder").On("SYSINFO LIST V3", Answer(claim));
  ASSERT_TRUE(RefreshServerSysinfo(Stored("intruder")));

  EXPECT_EQ(Stored("victim").hostname, "victim-host-1");
  EXPECT_EQ(Value(idsQuery("partitions"), std::string("victim")), victimPartitions);
  EXPECT_EQ(Count("data_point", "victim"), 1);
  EXPECT_EQ(Stored("intruder").hostname, "intruder-host-7");
  EXPECT_EQ(Count("partitions", "intruder"), 2);
  EXPECT_EQ(Count("interfaces", "intruder"), 2);
  EXPECT_EQ(Count("data_point", "intruder"), 1);
  EXPECT_EQ(Logged("WARN", "Sysinfo names another machine, stored for the queried server",
                   {"server=host-intruder", "machineId=victim"}),
            1);
}

}  // namespace
}  // namespace skyvane::background
