// The thresholds against a real database: which readings raise which alert, with which stored
// value, and what reaches the phones. Boundaries are compared in single precision.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/background/sysinfo_internal.h"
#include "base/database/alerts.h"
#include "base/database/servers.h"
#include "base/monitoring/adhoc.h"
#include "tests/support/log_capture.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/test_deps.h"

namespace skyvane::monitoring {
namespace {

using database::AlertEntry;

constexpr uint64_t Max64 = std::numeric_limits<uint64_t>::max();

class ThresholdTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    app_ = std::make_unique<testing::TestDeps>(Url());
    ASSERT_TRUE(app_->Ok());
    ASSERT_TRUE(database::CreateServerShell(Db(), "m1", "127.0.0.1", 1, "token", "hetzner"));
  }
  void TearDown() override {
    app_.reset();
    PgTest::TearDown();
  }

  database::DbMap& Db() { return app_->Db(); }
  testing::RecordingNotifier& Notifier() { return app_->notifier; }
  // Starts a case afresh: no alerts stored, none sent so far.
  void Reset() {
    Exec("delete from alerts");
    sentBefore_ = Notifier().Messages().size();
  }
  std::vector<testing::RecordingNotifier::Sent> Sent() {
    auto sent = Notifier().Messages();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore_));
    return sent;
  }
  AlertSink Sink() { return AlertSink{Db(), app_->notifier}; }

  std::vector<AlertEntry> Stored() {
    auto rows = Db().Select<AlertEntry>("select * from alerts order by measurement, severity");
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows.value_or(std::vector<AlertEntry>{});
  }

  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto res = Db().Exec(sql, args...);
    ASSERT_TRUE(res) << sql << ": " << res.error().Text();
  }

 private:
  std::unique_ptr<testing::TestDeps> app_;
  std::size_t sentBefore_ = 0;
};

// What one check should have raised; severity empty means nothing.
struct Expected {
  std::string severity;
  float value = 0;
  std::optional<std::string> identifier;
};

void expectAlerts(const std::vector<AlertEntry>& stored,
                  const std::vector<testing::RecordingNotifier::Sent>& sent,
                  const std::string& measurement, const Expected& want) {
  if (want.severity.empty()) {
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(sent.empty());
    return;
  }
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].measurement, measurement);
  EXPECT_EQ(stored[0].severity, want.severity);
  EXPECT_EQ(stored[0].value, want.value);
  EXPECT_EQ(stored[0].serverId, "m1");
  EXPECT_EQ(stored[0].identifier, want.identifier);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "alert");
  ASSERT_TRUE(sent[0].alert);
  EXPECT_EQ(sent[0].alert->value, want.value);
  EXPECT_EQ(sent[0].alert->severity, want.severity);
}

struct UsageCase {
  const char* name;
  const char* measurement;  // "ram", "swap" or "disk"
  uint64_t used;
  uint64_t total;
  Expected want;
  const char* partition = "/dev/sda1";
};

const UsageCase usageCases[] = {
    {"ram exactly 90 %", "ram", 9, 10, {}},
    {"ram above 90 %", "ram", 91, 100, {"critical", 91}},
    {"ram 80 % never warns", "ram", 80, 100, {}},
    {"ram with both counters at the limit", "ram", Max64, Max64, {"critical", 100}},
    {"ram 0 of 0", "ram", 0, 0, {}},
    {"ram used over a zero total", "ram", 5, 0, {}},
    {"swap of a server without swap", "swap", 0, 0, {}},
    {"swap used over a zero total", "swap", Max64, 0, {}},
    {"swap above 90 %", "swap", 95, 100, {"critical", 95}},
    {"swap exactly 90 %", "swap", 900, 1000, {}},
    {"disk exactly 75 %", "disk", 75, 100, {}},
    {"disk 80 %", "disk", 80, 100, {"warning", 80, "/dev/sda1"}},
    {"disk exactly 90 % still warns", "disk", 9, 10, {"warning", 90, "/dev/sda1"}},
    {"disk above 90 %", "disk", 95, 100, {"critical", 95, "/dev/sda1"}},
    {"disk 0 of 0", "disk", 0, 0, {}},
    {"disk used over a zero total", "disk", 1, 0, {}},
    {"overlay in capitals", "disk", 99, 100, {}, "OVERLAY"},
    {"ceph in mixed case", "disk", 99, 100, {}, "Ceph"},
    {"a partition merely named like overlay",
     "disk",
     99,
     100,
     {"critical", 99, "overlay2"},
     "overlay2"},
};

TEST_F(ThresholdTest, UsageBoundaries) {
  for (const UsageCase& c : usageCases) {
    SCOPED_TRACE(c.name);
    Reset();
    database::DataPoint dp;
    dp.serverId = "m1";
    const std::string measurement = c.measurement;
    if (measurement == "ram") {
      dp.ramUsed = c.used;
      dp.ramTotal = c.total;
      CheckRamAdhoc(Sink(), dp);
    } else if (measurement == "swap") {
      dp.swapUsed = c.used;
      dp.swapTotal = c.total;
      CheckSwapAdhoc(Sink(), dp);
    } else {
      database::DiskDataPoint disk{.total = c.total, .used = c.used, .partition = c.partition};
      CheckDiskAdhoc(Sink(), dp, disk);
    }
    expectAlerts(Stored(), Sent(), measurement, c.want);
  }
}

struct DeviceCase {
  const char* name;
  const char* device;
  std::optional<int32_t> temperature;
  Expected want;
};

TEST_F(ThresholdTest, BlockDeviceTemperatures) {
  Exec(
      "insert into block_devices (server_id, name, capacity, warning_temperature, "
      "critical_temperature) values ('m1', 'sda', 1000, 60000, 70000), "
      "('m1', 'sdb', 1000, null, null)");
  const DeviceCase cases[] = {
      {"above the critical limit only critical", "sda", 71500, {"critical", 71.5f, "sda"}},
      {"between the limits", "sda", 65000, {"warning", 65, "sda"}},
      {"exactly the warning limit", "sda", 60000, {}},
      {"exactly the critical limit warns", "sda", 70000, {"warning", 70, "sda"}},
      {"no temperature", "sda", std::nullopt, {}},
      {"a device without limits", "sdb", 99000, {}},
      {"a device that is not stored", "sdz", 99000, {}},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    database::DataPoint dp;
    dp.serverId = "m1";
    CheckBlockDeviceAdhoc(Sink(), dp, {.device = c.device, .temperature = c.temperature});
    expectAlerts(Stored(), Sent(), "block_device", c.want);
  }
}

struct CpuCase {
  const char* name;
  std::vector<float> usages;  // one reading per core, of one data point
  int cores;
  Expected want;
  const char* age = "1 hour";
};

TEST_F(ThresholdTest, CpuOneDayAverage) {
  const CpuCase cases[] = {
      {"no readings", {}, 1, {}},
      {"below 75", {50, 60}, 2, {}},
      {"exactly 75", {75}, 1, {}},
      {"75.5 warns with the average times 100", {75.5f}, 1, {"warning", 7550}},
      {"exactly 90 warns", {90, 90}, 2, {"warning", 9000}},
      {"above 90", {95, 97}, 2, {"critical", 9600}},
      {"eight busy cores", {100, 100, 100, 100, 100, 100, 100, 100}, 8, {"critical", 10000}},
      {"readings older than a day", {100}, 1, {}, "25 hours"},
  };
  for (const CpuCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Exec("delete from data_point");
    Exec("delete from cpus");
    Exec(
        "insert into cpus (vendor, model, architecture, core_count, server_id) "
        "values ('x', 'y', 'z', $1, 'm1')",
        c.cores);
    Exec(
        "insert into data_point (id, timestamp, server_id, ram_used, ram_total, ram_available, "
        "swap_used, swap_total, swap_available, cpu_temperature) "
        "values ('dp', now() - $1::interval, 'm1', 0, 0, 0, 0, 0, 0, 0)",
        std::string(c.age));
    for (std::size_t i = 0; i < c.usages.size(); ++i) {
      Exec(
          "insert into cpu_data_point (usage, cpu_id, data_point_id, timestamp) "
          "select $1, $2, id, timestamp from data_point where id = 'dp'",
          c.usages[i], "cpu" + std::to_string(i));
    }
    background::checkCpuAlerting(Sink(), "m1");
    expectAlerts(Stored(), Sent(), "cpu", c.want);
  }
}

TEST_F(ThresholdTest, FailedPushIsLoggedAndTheAlertStillStored) {
  auto* buffer = new testing::LockedBuffer;  // the logger keeps its stream for good
  logging::SetupLogging({.level = logging::Level::Debug, .out = new std::ostream(buffer)});
  Notifier().FailWith(Error("push endpoint refused"));

  database::DataPoint dp{.serverId = "m1", .ramUsed = 95, .ramTotal = 100};
  CheckRamAdhoc(Sink(), dp);

  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Notifier().Messages().size(), 1u);
  const std::string log = buffer->Text();
  EXPECT_NE(log.find("level=INFO"), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"Failed to send alert push endpoint refused\""), std::string::npos)
      << log;
}

TEST_F(ThresholdTest, AlertsOutsideTheWeekStayStoredButAreNotListed) {
  Exec(
      "insert into alerts (timestamp, measurement, value, server_id, severity, identifier) "
      "values (now() - interval '8 days', 'disk', 80, 'm1', 'warning', '/'), "
      "(now() - interval '1 day', 'disk', 95, 'm1', 'critical', '/'), "
      "(now(), 'disk', 81, 'm1', 'warning', '/boot'), "
      "(now(), 'disk', 82, 'm2', 'warning', '/')");
  database::Server server;
  server.machineId = "m1";
  auto all = database::GetAlerts(Db(), server, "disk");
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->size(), 2u);
  auto root = database::GetAlertsByIdentifier(Db(), server, "disk", "/");
  ASSERT_TRUE(root) << root.error().Text();
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ((*root)[0].value, 95);
  EXPECT_EQ(Stored().size(), 4u);
}

}  // namespace
}  // namespace skyvane::monitoring
