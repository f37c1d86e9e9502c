/*
 * Drives the device-facing server routes over HTTP for a single server, m1: the guards in front of
 * them, the statistics built from the newest data point, and the storage listing. Each test writes
 * rows straight into the database and then reads the JSON the route answers. addDataPoint writes
 * one data point plus CPU, disk and optional block-device rows that copy its id and timestamp. The
 * worked figures follow from those fixed values: RAM 512 of 2048, CPUs at 20 and 40, and disk 250
 * used of 1000.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/base/api/api_fixture.h"

namespace skyvane::testing {
namespace {

using ::testing::HasSubstr;

class AppApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // m1 is seeded before StartApi, so every route below has a known server.
    AddServer("m1");
    StartApi();
  }

  // One data point of m1 at `at` with two CPU rows, one partition and, optionally, one
  // block-device reading.
  void addDataPoint(const std::string& id, const std::string& at, bool withDevice) {
    ASSERT_TRUE(Db().Exec(
        "insert into data_point (id, timestamp, server_id, ram_used, ram_total, ram_available,"
        " swap_used, swap_total, swap_available) values ($1, $2::timestamptz, 'm1', 512, 2048,"
        " 1536, 10, 0, 0)",
        id, at));
    // Joining with a two-row values list inserts both CPU rows in one statement, each taking id
    // and timestamp from the data point.
    ASSERT_TRUE(Db().Exec(
        "insert into cpu_data_point (usage, cpu_id, data_point_id, timestamp)"
        " select u, c, id, timestamp from data_point, (values (20, '0'), (40, '1')) v(u, c)"
        " where id = $1",
        id));
    ASSERT_TRUE(
        Db().Exec("insert into disk_data_point (available, total, used, partition,"
                  " data_point_id, timestamp) select 750, 1000, 250, '/dev/sda1', id, timestamp"
                  " from data_point where id = $1",
                  id));
    if (withDevice) {
      ASSERT_TRUE(
          Db().Exec("insert into block_device_data_point (device, temperature,"
                    " power_on_time, power_cycle_count, data_point_id, timestamp)"
                    " select 'sda', 41500, 1200, 7, id, timestamp from data_point where id = $1",
                    id));
    }
  }
};

TEST_F(AppApiTest, GuardsRunBeforeTheServerLookupAndAcceptOnlyActivatedDevices) {
  // A nullopt name is a pairing that never completed, and the guard must refuse it like a missing
  // token.
  AddDevice("pending-token", std::nullopt);
  struct Case {
    std::string name, path, authorization;
    int status;
    std::string body;
  };
  // An unknown server without a token still answers 401, and only an accepted device reaches the
  // 404. This shows the guard runs before the lookup. A raw token without the Bearer prefix is
  // accepted too.
  const Case cases[] = {
      {"no token, unknown server", "/api/navari/server/nope/cpu", "", 401, ""},
      {"no token, known server", "/api/navari/server/m1/cpu", "", 401, ""},
      {"pending pairing", "/api/navari/server/m1/cpu", "Bearer pending-token", 401, ""},
      {"operator token", "/api/navari/server/m1/cpu", Operator(), 401, ""},
      {"device, unknown server", "/api/navari/server/nope/cpu", Device(), 404,
       "{\"message\":\"Server not found\"}\n"},
      {"device without Bearer", "/api/navari/server/m1/cpu", "device-token", 200, "[]\n"},
      {"device", "/api/navari/server/m1/network", Device(), 200, "[]\n"},
      {"storage of a bare server", "/api/navari/server/m1/storage", Device(), 200,
       "{\"partitions\":[],\"blockDevices\":[]}\n"},
      {"no data point yet", "/api/navari/server/m1/statistics", Device(), 500,
       "{\"message\":\"Failed to fetch latest data point\",\"innerError\":{}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call("GET", c.path, c.authorization);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // 401 answers are not required to carry a JSON content type.
    if (c.status != 401) EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
}

TEST_F(AppApiTest, StatisticsAnswerTheNewestPointWithCpuAndDiskReadings) {
  ASSERT_TRUE(Db().Exec("update servers set uptime = 3600 where machine_id = 'm1'"));
  addDataPoint("00000000-0000-0000-0000-000000000001", "2026-01-01T10:00:00Z", true);
  // The second point is newer than the first and has no block-device reading.
  addDataPoint("00000000-0000-0000-0000-000000000002", "2026-01-01T10:15:00Z", false);
  // Newer, but without disk rows: never the latest point.
  ASSERT_TRUE(
      Db().Exec("insert into data_point (id, timestamp, server_id, ram_used, ram_total,"
                " ram_available, swap_used, swap_total, swap_available) values"
                " ('00000000-0000-0000-0000-000000000003', '2026-01-01T10:30:00Z',"
                " 'm1', 1, 1, 0, 0, 0, 0)"));

  auto r = Call("GET", "/api/navari/server/m1/statistics", Device());
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body);
  // Point 2 is answered: point 3 is newer but has no disk rows.
  EXPECT_EQ(j["timestamp"], "2026-01-01T10:15:00Z");
  // CPU is the mean of 20 and 40, which is 30. RAM is 512 of 2048, which is 25. Swap has a total
  // of 0 and answers 0 even though 10 is used.
  EXPECT_DOUBLE_EQ(j["cpu"].get<double>(), 30);
  EXPECT_DOUBLE_EQ(j["ram"].get<double>(), 25);
  EXPECT_DOUBLE_EQ(j["swap"].get<double>(), 0);
  // 250 used of 1000 gives 25 for /dev/sda1.
  EXPECT_EQ(j["individualDisks"], nlohmann::json({{"/dev/sda1", 25}}));
  // Point 2 has no block-device row, so the map is empty rather than absent.
  EXPECT_EQ(j["individualDevices"], nlohmann::json::object());
  EXPECT_EQ(j["uptime"], 3600);

  // Deleting point 2 makes point 1 the newest, and its 41500 temperature reading comes back as
  // 41.5.
  ASSERT_TRUE(
      Db().Exec("delete from data_point where id = '00000000-0000-0000-0000-000000000002'"));
  r = Call("GET", "/api/navari/server/m1/statistics", Device());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(nlohmann::json::parse(r.body)["individualDevices"], nlohmann::json({{"sda", 41.5}}));
}

TEST_F(AppApiTest, StorageListsPartitionsAndOnlyDevicesWithCapacityAndReadings) {
  ASSERT_TRUE(
      Db().Exec("insert into partitions (name, size, file_system, mount_point, server_id)"
                " values ('/dev/sda1', 1000, 'ext4', '/', 'm1')"));
  // Only sda has both a capacity and readings. sdb has no readings and sr0 has capacity 0, so both
  // must be left out.
  ASSERT_TRUE(
      Db().Exec("insert into block_devices (server_id, name, capacity, model) values"
                " ('m1', 'sda', 500, 'Disk A'), ('m1', 'sdb', 500, 'No readings'),"
                " ('m1', 'sr0', 0, 'No capacity')"));
  addDataPoint("00000000-0000-0000-0000-000000000001", "2026-01-01T10:00:00Z", true);
  // This is a second sda reading on the same data point. The answer below takes powerOnTime 1300
  // from this row but powerCycleCount 7 from the row addDataPoint wrote, and the test pins exactly
  // that mix.
  ASSERT_TRUE(
      Db().Exec("insert into block_device_data_point (device, temperature, power_on_time,"
                " power_cycle_count, data_point_id, timestamp) select 'sda', 40000, 1300, 6, id,"
                " timestamp from data_point where id = '00000000-0000-0000-0000-000000000001'"));

  auto r = Call("GET", "/api/navari/server/m1/storage", Device());
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body);
  ASSERT_EQ(j["partitions"].size(), 1u);
  EXPECT_EQ(j["partitions"][0]["mountpoint"], "/");
  ASSERT_EQ(j["blockDevices"].size(), 1u);
  EXPECT_EQ(j["blockDevices"][0]["name"], "sda");
  EXPECT_EQ(j["blockDevices"][0]["powerOnTime"], 1300);
  EXPECT_EQ(j["blockDevices"][0]["powerCycleCount"], 7);
  // The model is stored, but nothing sets a family, so it is answered as JSON null.
  EXPECT_TRUE(j["blockDevices"][0]["family"].is_null());
}

}  // namespace
}  // namespace skyvane::testing
