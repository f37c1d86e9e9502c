// A refresh whose measurements cross thresholds: the alert rows, the push messages, and the
// bound on how many checks run at once however many servers raise alerts together.

#include <fmt/chrono.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/database/models_metrics.h"
#include "tests/base/background/sysinfo_fixture.h"

namespace skyvane::background {
namespace {

// A document of a machine running hot, measured now: memory at 95 %, one partition at 80 %
// beside an overlay mount at 99 %, a disk above its critical limit and both cores above 90 %.
nlohmann::json HotDocument(const std::string& machineId) {
  nlohmann::json doc = Document(machineId);
  auto& dp = doc["dataPoint"];
  dp["timestamp"] = fmt::format(
      "{:%FT%TZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  dp["ramUsed"] = 95;
  dp["ramTotal"] = 100;
  dp["cpus"] = {{{"usage", 95}, {"id", "cpu0"}}, {{"usage", 97}, {"id", "cpu1"}}};
  dp["disks"] = {{{"available", 20}, {"total", 100}, {"used", 80}, {"partition", "/dev/sda1"}},
                 {{"available", 1}, {"total", 100}, {"used", 99}, {"partition", "overlay"}}};
  dp["blockDevices"] = {{{"device", "sda"}, {"temperature", 75000}}};
  return doc;
}

TEST_F(SysinfoTest, RefreshCrossingThresholdsStoresAndPushesItsAlerts) {
  FakeSatellite& fake = AddSatellite("m-hot");
  fake.On("SYSINFO LIST V3", Answer(HotDocument("m-hot")));
  fake.On("DOCKER CHECK V2", Reply::Plain(204, "OK"));

  ASSERT_TRUE(RefreshServerSysinfo(Stored("m-hot")));
  WaitForSysinfoRefreshes();

  auto alerts = Db().Select<database::AlertEntry>(
      "select * from alerts where server_id = 'm-hot' order by measurement");
  ASSERT_TRUE(alerts) << alerts.error().Text();
  ASSERT_EQ(alerts->size(), 4u);
  const auto& a = *alerts;
  EXPECT_EQ(a[0].measurement, "block_device");
  EXPECT_EQ(a[0].severity, "critical");
  EXPECT_EQ(a[0].value, 75);
  EXPECT_EQ(a[0].identifier, "sda");
  EXPECT_EQ(a[1].measurement, "cpu");
  EXPECT_EQ(a[1].severity, "critical");
  EXPECT_EQ(a[1].value, 9600);
  EXPECT_EQ(a[2].measurement, "disk");
  EXPECT_EQ(a[2].severity, "warning");
  EXPECT_EQ(a[2].value, 80);
  EXPECT_EQ(a[2].identifier, "/dev/sda1");
  EXPECT_EQ(a[3].measurement, "ram");
  EXPECT_EQ(a[3].severity, "critical");
  EXPECT_EQ(a[3].value, 95);

  std::vector<std::string> pushed;
  for (const auto& sent : Notifier().Messages()) {
    ASSERT_TRUE(sent.alert);
    EXPECT_EQ(sent.serverId, "m-hot");
    pushed.push_back(sent.alert->measurement);
  }
  std::ranges::sort(pushed);
  EXPECT_EQ(pushed, (std::vector<std::string>{"block_device", "cpu", "disk", "ram"}));
}

// Counts how many pushes are under way at once; each takes a moment.
class SlowNotifier : public testing::RecordingNotifier {
 public:
  Status NotifyAlert(const database::AlertEntry& alert) override {
    const int now = ++inFlight_;
    int seen = maxInFlight_.load();
    while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inFlight_;
    return RecordingNotifier::NotifyAlert(alert);
  }
  int MaxInFlight() const { return maxInFlight_.load(); }

 private:
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

TEST_F(SysinfoTest, AlertBurstRunsOnTheBoundedCheckPoolAndLosesNothing) {
  constexpr int servers = 12;
  for (int i = 0; i < servers; ++i) {
    const std::string id = fmt::format("m-hot-{}", i);
    FakeSatellite& fake = AddSatellite(id);
    fake.On("SYSINFO LIST V3", Answer(HotDocument(id)));
    fake.On("DOCKER CHECK V2", Reply::Plain(204, "OK"));
  }
  SlowNotifier notifier;
  {
    // A queue shorter than one refresh's checks: refreshes wait for room instead of dropping.
    SysinfoRefresh refresh(Db(), Limits(), notifier,
                           {.parallelism = 8, .checks = 2, .queue = 100, .checkQueue = 2});
    refresh.RefreshAll();
    refresh.Wait();
  }
  EXPECT_LE(notifier.MaxInFlight(), 2);
  EXPECT_EQ(notifier.Messages().size(), 4u * servers);
  EXPECT_EQ(std::stoi(Value("select count(*) from alerts")), 4 * servers);
}

}  // namespace
}  // namespace skyvane::background
