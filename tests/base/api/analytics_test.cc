// The analytics group against a real database: the chart series of a week of measurements, the
// newest measurements, the retention, and the alert endpoints with their error documents.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/database/datapoint_days.h"
#include "base/database/datapoints.h"
#include "tests/base/api/api_fixture.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

class AnalyticsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    AddServer("m1");
    AddServer("m2");
    Exec("update servers set uptime = 7200 where machine_id = 'm1'");
    // One "now" for every point, so points of one age share their time stamp.
    base_ = Db().Exec("select now()::text").value().Text(0, 0);
    StartApi();
  }

  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto res = Db().Exec(sql, args...);
    ASSERT_TRUE(res) << sql << ": " << res.error().Text();
  }

  // A data point `age` before now (an interval text).
  void Point(const std::string& id, const std::string& server, const std::string& age, int ramUsed,
             int ramTotal, int swapUsed, int swapTotal, float cpuTemperature) {
    Exec(
        "insert into data_point (id, timestamp, server_id, ram_used, ram_total, ram_available, "
        "swap_used, swap_total, swap_available, cpu_temperature) "
        "values ($1, $2::timestamptz - $3::interval, $4, $5, $6, 0, $7, $8, 0, $9)",
        id, base_, age, server, ramUsed, ramTotal, swapUsed, swapTotal, cpuTemperature);
  }
  // Readings of a point, with its time as the writer stores them.
  void Cpu(const std::string& point, const std::string& core, float usage) {
    Exec(
        "insert into cpu_data_point (usage, cpu_id, data_point_id, timestamp) "
        "select $1, $2, id, timestamp from data_point where id = $3",
        usage, core, point);
  }
  void Disk(const std::string& point, const std::string& partition, int used, int total) {
    Exec(
        "insert into disk_data_point (available, total, used, partition, data_point_id, "
        "timestamp) select 0, $1, $2, $3, id, timestamp from data_point where id = $4",
        total, used, partition, point);
  }
  void Reading(const std::string& point, const std::string& device,
               std::optional<int> temperature) {
    Exec(
        "insert into block_device_data_point (device, temperature, power_on_time, "
        "power_cycle_count, data_point_id, timestamp) "
        "select $1, $2, 1, 1, id, timestamp from data_point where id = $3",
        device, temperature, point);
  }

  // A week of measurements of m1: six days ago, two points with one time three days ago (the
  // second without disk readings), one point an hour ago with CPU readings only, and one point
  // outside the week. m2 has one point and no block devices.
  void WeekOfMeasurements() {
    Exec(
        "insert into block_devices (server_id, name, capacity, warning_temperature, "
        "critical_temperature) values ('m1', 'sda', 1000, 60000, null), "
        "('m1', 'sdb', 0, 60000, 70000), ('m1', 'sdc', 1000, 50000, 60000)");
    Point("p1", "m1", "6 days", 50, 100, 0, 0, 40);
    Cpu("p1", "cpu1", 30);
    Cpu("p1", "cpu0", 10);
    Disk("p1", "/dev/sdb1", 0, 0);
    Disk("p1", "/dev/sda1", 25, 100);
    Reading("p1", "sda", 35000);
    Reading("p1", "sdb", 30000);
    Reading("p1", "sdc", std::nullopt);

    Point("p2", "m1", "3 days", 20, 100, 10, 100, 45);
    Cpu("p2", "cpu0", 40);
    Disk("p2", "/", 50, 100);
    Reading("p2", "sdc", 41500);
    Point("p3", "m1", "3 days", 40, 100, 0, 0, 45);
    Cpu("p3", "cpu1", 60);

    Point("p4", "m1", "1 hour", 0, 0, 0, 0, 0);
    Cpu("p4", "cpu0", 1);

    Point("old", "m1", "8 days", 99, 100, 0, 0, 0);
    Cpu("old", "cpu0", 99);
    Disk("old", "/", 99, 100);
    Reading("old", "sda", 99000);

    Point("q1", "m2", "2 days", 1, 4, 0, 0, 0);
    Cpu("q1", "cpu0", 5);
    Disk("q1", "/", 1, 2);
  }

  json Get(const std::string& path, int status = 200) {
    auto answer = Call("GET", path, Operator());
    EXPECT_EQ(answer.status, status) << path << ": " << answer.body;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << path;
    EXPECT_TRUE(answer.body.ends_with("\n")) << path;
    return json::parse(answer.body, nullptr, false);
  }
  std::string base_;

  static double Rounded(double v) { return std::round(v * 1e4) / 1e4; }

  // Drops the timestamps so a series compares as plain values.
  static json WithoutTimes(json series) {
    for (auto& point : series) point.erase("timestamp");
    return series;
  }
};

TEST_F(AnalyticsTest, SeriesOfAWeek) {
  WeekOfMeasurements();

  json cpu = Get("/api/analytics/m1/cpu");
  EXPECT_EQ(WithoutTimes(cpu), json::parse(R"([
    {"temperature": 40, "avgAllCores": 20, "individualCores": {"cpu0": 10, "cpu1": 30}},
    {"temperature": 45, "avgAllCores": 50, "individualCores": {"cpu0": 40, "cpu1": 60}},
    {"temperature": 0, "avgAllCores": 1, "individualCores": {"cpu0": 1}}])"));
  ASSERT_EQ(cpu.size(), 3u);
  EXPECT_LT(cpu[0]["timestamp"].get<std::string>(), cpu[1]["timestamp"].get<std::string>());

  // Percentages are single precision: 0.2 in float4 is a little above 0.2.
  json memory = WithoutTimes(Get("/api/analytics/m1/memory"));
  for (auto& point : memory) {
    for (const char* key : {"ram", "swap"}) point[key] = Rounded(point[key].get<double>());
  }
  EXPECT_EQ(memory, json::parse(R"([
    {"ram": 50, "swap": 0}, {"ram": 30, "swap": 5}, {"ram": 0, "swap": 0}])"));

  EXPECT_EQ(WithoutTimes(Get("/api/analytics/m1/disk")), json::parse(R"([
    {"individualDisks": {"/dev/sda1": 25, "/dev/sdb1": 0}},
    {"individualDisks": {"/": 50}}])"));

  EXPECT_EQ(WithoutTimes(Get("/api/analytics/m1/block-device")), json::parse(R"([
    {"individualDevices": {"sda": {"current": 35, "warning": 60, "critical": 0}}},
    {"individualDevices": {"sdc": {"current": 41.5, "warning": 50, "critical": 60}}}])"));

  EXPECT_EQ(Get("/api/analytics/m2/block-device"), json::array());
}

TEST_F(AnalyticsTest, MapKeysAreAscendingOnTheWire) {
  WeekOfMeasurements();
  auto answer = Call("GET", "/api/analytics/m1/cpu", Operator());
  EXPECT_NE(answer.body.find(R"("avgAllCores":20,"individualCores":{"cpu0":10,"cpu1":30}})"),
            std::string::npos)
      << answer.body;
  answer = Call("GET", "/api/analytics/m1/disk", Operator());
  EXPECT_NE(answer.body.find(R"({"/dev/sda1":25,"/dev/sdb1":0})"), std::string::npos)
      << answer.body;
}

TEST_F(AnalyticsTest, LatestDataPoint) {
  WeekOfMeasurements();
  auto m1 = LoadServer("m1");
  ASSERT_TRUE(m1);
  // The newest time with CPU and disk readings; its point without disk readings drops out.
  auto latest = database::GetLatestDataPoint(Db(), *m1);
  ASSERT_TRUE(latest) << latest.error().Text();
  EXPECT_EQ(latest->cpu, 40);
  EXPECT_NEAR(latest->ram, 20, 1e-4);
  EXPECT_NEAR(latest->swap, 10, 1e-4);
  EXPECT_EQ(latest->individualDisks, (std::map<std::string, double>{{"/", 50}}));
  EXPECT_EQ(latest->individualDevices, (std::map<std::string, double>{{"sdc", 41.5}}));
  EXPECT_EQ(latest->uptime, 7200);

  auto m2 = database::GetLatestDataPoint(Db(), *LoadServer("m2"));
  ASSERT_TRUE(m2) << m2.error().Text();
  EXPECT_TRUE(m2->individualDevices.empty());
  EXPECT_EQ(m2->ram, 25);
  EXPECT_EQ(m2->swap, 0);

  Exec("delete from data_point where server_id = 'm2'");
  auto none = database::GetLatestDataPoint(Db(), *LoadServer("m2"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(database::IsNoRows(none.error()));
}

// Days of points from 31 to 24 days ago; any other time lands in the default partitions.
class RetentionTest : public AnalyticsTest {
 protected:
  void SetUp() override {
    AnalyticsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::CreateDataPointDays(Db(), daysAgo(31)));
    ASSERT_TRUE(database::CreateDataPointDays(Db(), daysAgo(27)));
  }

  static record::Time daysAgo(int n) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now() - std::chrono::days(n));
  }
  static std::string dayTable(int daysBack, std::string_view table = "data_point") {
    return database::DataPointDayName(table, database::LocalDay(daysAgo(daysBack)));
  }

  // A point with one reading of each kind.
  void MeasuredPoint(const std::string& id, const std::string& server, const std::string& age) {
    Point(id, server, age, 1, 2, 0, 0, 0);
    Cpu(id, "cpu0", 1);
    Disk(id, "/", 1, 2);
    Reading(id, "sda", 1000);
  }

  int64_t count(const std::string& sql) { return Db().SelectInt(sql).value_or(-1); }
  bool exists(const std::string& table) {
    return count("select count(*) from pg_class where oid = to_regclass('" + table + "')") == 1;
  }
  // The point's rows: itself and its three readings.
  int64_t rowsOf(const std::string& id) {
    return count("select count(*) from data_point where id = '" + id + "'") +
           count("select count(*) from cpu_data_point where data_point_id = '" + id + "'") +
           count("select count(*) from disk_data_point where data_point_id = '" + id + "'") +
           count("select count(*) from block_device_data_point where data_point_id = '" + id + "'");
  }
};

// Whole days past the retention are dropped, a day the cut-off falls in and the default
// partitions are deleted from; every point goes with its readings, and a point of any time is
// stored.
TEST_F(RetentionTest, CleanDataPointsDeletesWhatIsOlderThan28Days) {
  struct Case {
    std::string id;
    std::string age;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"dropped-day", "30 days", false},
      {"cut-day-old", "28 days 1 minute", false},
      {"cut-day-young", "27 days 23 hours 59 minutes", true},
      {"default-old", "400 days", false},
      {"default-young", "1 day", true},
      {"wild-past", "1000 years", false},
      {"wild-future", "-1000 years", true},
  };
  for (const Case& c : cases) MeasuredPoint(c.id, "m1", c.age);
  EXPECT_EQ(count("select count(*) from " + dayTable(30)), 1);
  EXPECT_EQ(count("select count(*) from data_point_default"), 4);
  Exec(
      "insert into alerts (timestamp, measurement, value, server_id, severity) "
      "values (now() - interval '60 days', 'ram', 95, 'm1', 'critical')");

  ASSERT_TRUE(database::CleanDataPoints(Db()));

  for (const Case& c : cases) EXPECT_EQ(rowsOf(c.id), c.kept ? 4 : 0) << c.id;
  for (int day : {31, 30, 29}) {
    EXPECT_FALSE(exists(dayTable(day))) << day;
    EXPECT_FALSE(exists(dayTable(day, "block_device_data_point"))) << day;
  }
  for (int day : {28, 27}) EXPECT_TRUE(exists(dayTable(day))) << day;
  EXPECT_EQ(count("select count(*) from alerts"), 1);
}

// A reader that holds a past day keeps the drop from waiting on it; the delete removes the rows.
TEST_F(RetentionTest, ADayInUseIsLeftToTheDelete) {
  MeasuredPoint("busy", "m1", "30 days");
  auto reader = Db().Begin();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(
      reader->Exec("select count(*) from data_point where timestamp < now() - interval '29 days'"));

  ASSERT_TRUE(database::CleanDataPoints(Db()));
  EXPECT_EQ(rowsOf("busy"), 0);
  EXPECT_TRUE(exists(dayTable(30)));
  ASSERT_TRUE(reader->Commit());
  ASSERT_TRUE(database::CleanDataPoints(Db()));
  EXPECT_FALSE(exists(dayTable(30)));
}

// Making the days again, or from two processes at once, is harmless; a day whose points already
// sit in the default partitions is skipped and the points stay there (the retention deletes from
// the default partitions, see above).
TEST_F(RetentionTest, DaysAreMadeOnceAndSkippedWhenTheDefaultHoldsThem) {
  MeasuredPoint("early", "m2", "-2 days");
  std::vector<std::jthread> makers;
  std::atomic<int> made = 0;
  for (int i = 0; i < 2; ++i) {
    makers.emplace_back([&] { made += database::CreateDataPointDays(Db(), daysAgo(0)) ? 1 : 0; });
  }
  makers.clear();
  EXPECT_EQ(made, 2);
  ASSERT_TRUE(database::CreateDataPointDays(Db(), daysAgo(0)));

  for (int day : {0, -1, -3}) EXPECT_TRUE(exists(dayTable(day, "cpu_data_point"))) << day;
  EXPECT_FALSE(exists(dayTable(-2)));
  EXPECT_EQ(count("select count(*) from data_point_default where id = 'early'"), 1);
  EXPECT_EQ(count("select count(*) from pg_inherits where inhparent = 'data_point'::regclass"),
            1 + 8 + 3);  // default, the eight days from 31 to 24 days ago, and three of four
  EXPECT_EQ(rowsOf("early"), 4);
}

// Deleting a server takes its points and readings from the days and the default partitions.
TEST_F(RetentionTest, DeletingAServerTakesItsPointsFromEveryPartition) {
  for (const std::string server : {"m1", "m2"}) {
    MeasuredPoint(server + "-day", server, "30 days");
    MeasuredPoint(server + "-default", server, "400 days");
  }
  Exec("delete from servers where machine_id = 'm1'");
  EXPECT_EQ(rowsOf("m1-day") + rowsOf("m1-default"), 0);
  EXPECT_EQ(rowsOf("m2-day") + rowsOf("m2-default"), 8);
}

// A pool whose statements may run 200 ms, and a delete on data_point that takes longer.
class SlowCleanupTest : public AnalyticsTest {
 protected:
  SlowCleanupTest() { poolLimits_.statementTimeout = std::chrono::milliseconds(200); }
};

TEST_F(SlowCleanupTest, CleanDataPointsOutlastsThePoolsStatementLimit) {
  Point("gone", "m1", "29 days", 1, 2, 0, 0, 0);
  Exec(
      "create function slow_delete() returns trigger as $$ begin perform pg_sleep(0.5); "
      "return null; end $$ language plpgsql");
  Exec(
      "create trigger slow_delete before delete on data_point for each statement "
      "execute function slow_delete()");
  auto cleaned = database::CleanDataPoints(Db());
  ASSERT_TRUE(cleaned) << cleaned.error().Text();
  EXPECT_EQ(Db().SelectInt("select count(*) from data_point").value_or(-1), 0);
}

// Answers are kept between requests; a new point, a point gone and a device's changed limits
// each reach the next answer.
TEST_F(AnalyticsTest, KeptSeriesFollowTheStoredPoints) {
  WeekOfMeasurements();
  const json cpu = Get("/api/analytics/m1/cpu");
  const json memory = Get("/api/analytics/m1/memory");
  const json devices = Get("/api/analytics/m1/block-device");
  EXPECT_EQ(Get("/api/analytics/m1/cpu"), cpu);
  EXPECT_EQ(Get("/api/analytics/m2/cpu").size(), 1u);  // another server's series is its own

  Point("p5", "m1", "1 minute", 10, 100, 0, 0, 50);
  Cpu("p5", "cpu0", 70);
  json newer = Get("/api/analytics/m1/cpu");
  ASSERT_EQ(newer.size(), cpu.size() + 1);
  EXPECT_EQ(newer.back()["avgAllCores"], 70);

  Exec("delete from data_point where id = 'p1'");
  const json fewer = Get("/api/analytics/m1/memory");
  EXPECT_EQ(fewer.size(), memory.size());  // p1 gone, p5 new
  EXPECT_NE(fewer.front(), memory.front());

  Exec("update block_devices set warning_temperature = 55000 where name = 'sdc'");
  json changed = Get("/api/analytics/m1/block-device");
  ASSERT_FALSE(changed.empty());
  EXPECT_NE(changed, devices);
  EXPECT_EQ(changed.back()["individualDevices"]["sdc"]["warning"], 55);
}

TEST_F(AnalyticsTest, SeriesFailuresAnswer500) {
  Exec("alter table data_point rename to data_point_gone");
  const std::pair<const char*, const char*> routes[] = {
      {"/api/analytics/m1/cpu", "Failed to fetch cpu data points"},
      {"/api/analytics/m1/memory", "Failed to fetch memory data points"},
      {"/api/analytics/m1/disk", "Failed to fetch disk data points"},
      {"/api/analytics/m1/block-device", "Failed to fetch block device data points"},
  };
  for (const auto& [path, message] : routes) {
    EXPECT_EQ(Get(path, 500), (json{{"message", message}, {"innerError", json::object()}}));
  }
}

TEST_F(AnalyticsTest, AlertEndpoints) {
  Exec(
      "insert into partitions (name, size, file_system, mount_point, server_id) "
      "values ('/dev/sda1', 1, 'ext4', '/', 'm1'), ('/dev/sdb1', 1, 'xfs', '/srv', 'm1')");
  Exec(
      "insert into block_devices (server_id, name, capacity) values ('m1', 'sda', 1), "
      "('m1', 'nvme0n1', 1)");
  Exec(
      "insert into alerts (timestamp, measurement, value, server_id, severity, identifier) values "
      "('2026-12-01T10:00:00Z', 'disk', 80, 'm1', 'warning', '/dev/sda1'),"
      "(now(), 'disk', 80.5, 'm1', 'warning', '/dev/sda1'),"
      "(now(), 'disk', 99, 'm1', 'critical', '/dev/gone'),"
      "(now(), 'block_device', 71.5, 'm1', 'critical', 'nvme0n1'),"
      "(now(), 'ram', 91, 'm1', 'critical', null),"
      "(now(), 'cpu', 7550, 'm2', 'warning', null)");

  json disk = Get("/api/analytics/m1/disk/alerts");
  ASSERT_EQ(disk.size(), 2u) << disk;
  ASSERT_EQ(disk["/dev/sda1"].size(), 1u);
  EXPECT_EQ(disk["/dev/sda1"][0]["value"], 80.5);
  EXPECT_EQ(disk["/dev/sdb1"], json::array());

  json devices = Get("/api/analytics/m1/block-device/alerts");
  EXPECT_EQ(devices["sda"], json::array());
  ASSERT_EQ(devices["nvme0n1"].size(), 1u);

  json memory = Get("/api/analytics/m1/memory/alerts");
  ASSERT_EQ(memory["ram"].size(), 1u);
  EXPECT_EQ(memory["swap"], json::array());

  EXPECT_EQ(Get("/api/analytics/m1/cpu/alerts"), json::array());
  auto cpu = Call("GET", "/api/analytics/m2/cpu/alerts", Operator());
  // Every key of an alert, the identifier null when there is none.
  EXPECT_TRUE(cpu.body.starts_with(R"([{"timestamp":")")) << cpu.body;
  EXPECT_TRUE(cpu.body.ends_with(
      R"(","measurement":"cpu","value":7550,"severity":"warning","identifier":null}])"
      "\n"))
      << cpu.body;
}

TEST_F(AnalyticsTest, AlertFailuresAnswerTheErrorDocumentWith200) {
  Exec(
      "insert into partitions (name, size, file_system, mount_point, server_id) "
      "values ('/dev/sda1', 1, 'ext4', '/', 'm1')");
  Exec("alter table alerts rename to alerts_gone");
  auto failure = [](const char* message) {
    return json{{"message", message}, {"innerError", json::object()}};
  };
  EXPECT_EQ(Get("/api/analytics/m1/cpu/alerts"), failure("Failed to get cpu alerts"));
  EXPECT_EQ(Get("/api/analytics/m1/memory/alerts"), failure("Failed to get ram alerts"));
  // A name whose alerts cannot be read still gets its key.
  EXPECT_EQ(Get("/api/analytics/m1/disk/alerts"), (json{{"/dev/sda1", json::array()}}));

  Exec("alter table partitions rename to partitions_gone");
  Exec("alter table block_devices rename to block_devices_gone");
  EXPECT_EQ(Get("/api/analytics/m1/disk/alerts"), failure("Failed to get disk alerts"));
  EXPECT_EQ(Get("/api/analytics/m1/block-device/alerts"),
            failure("Failed to get block device alerts"));
}

}  // namespace
}  // namespace skyvane::testing
