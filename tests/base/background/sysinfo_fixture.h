#pragma once

// A migrated scratch database installed as the process-wide handles, fake satellites on distinct
// loopback addresses with a server row for each, the logger's output, and the documents they
// answer with.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/background/sysinfo.h"
#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/log_capture.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/test_deps.h"

namespace skyvane::background {

using testing::FakeSatellite;
using testing::Reply;

// Log output shared by every test of the binary: the logger keeps the stream for good.
using LogBuffer = ::skyvane::testing::LockedBuffer;

inline LogBuffer& logBuffer() {
  static auto* buffer = new LogBuffer;
  static auto* stream = [] {
    auto* out = new std::ostream(buffer);
    logging::Options options;
    options.level = logging::Level::Debug;
    options.out = out;
    logging::SetupLogging(std::move(options));
    return out;
  }();
  (void)stream;
  return *buffer;
}

// A system-information document; `generation` varies the values between refreshes.
inline nlohmann::json Document(const std::string& machineId, int generation = 1) {
  return {
      {"machineId", machineId},
      {"hoster", "hetzner"},
      {"hostname", fmt::format("{}-host-{}", machineId, generation)},
      {"ram", 8589934592ull + generation},
      {"uptime", 3600 * generation},
      {"somethingNew", {{"ignored", true}}},
      {"cpu",
       {{"vendor", "GenuineIntel"},
        {"model", "Xeon E-2236"},
        {"architecture", "x86_64"},
        {"coreCount", 2},
        {"cores",
         {{{"clockSpeed", 3400.5}, {"id", "cpu0"}}, {{"clockSpeed", 3300}, {"id", "cpu1"}}}}}},
      {"os", {{"version", "12"}, {"name", "Debian GNU/Linux"}}},
      {"interfaces",
       {{{"addresses", {"10.0.0.10", "10.0.0.9", "fe80::1"}},
         {"mac", "52:54:00:12:34:56"},
         {"name", "eth0"}},
        {{"addresses", {"127.0.0.1"}}, {"mac", ""}, {"name", "lo"}}}},
      {"partitions",
       {{{"name", "/dev/sda1"}, {"size", 512000}, {"fileSystem", "ext4"}, {"mountpoint", "/"}},
        {{"name", "/dev/sda2"}, {"size", 1024000}, {"fileSystem", "xfs"}, {"mountpoint", "/srv"}}}},
      {"blockDevices",
       {{{"name", "sda"},
         {"family", "Samsung based SSDs"},
         {"serialNumber", "S3Z9NB0K"},
         {"model", "Samsung SSD 860"},
         {"smartStatus", true},
         {"rotationPerMinute", nullptr},
         {"capacity", 500107862016ull},
         {"driveType", "ssd"},
         {"warningTemperature", 60000},
         {"criticalTemperature", 70000}}}},
      {"dataPoint",
       {{"timestamp", "2026-12-15T04:00:00.5Z"},
        {"serverId", "somebody-else"},
        {"ramUsed", 1000},
        {"ramTotal", 8000},
        {"ramAvailable", 7000},
        {"swapUsed", 0},
        {"swapTotal", 0},
        {"swapAvailable", 0},
        {"cpuTemperature", 41.5},
        {"cpus", {{{"usage", 12.5}, {"id", "cpu0"}}, {{"usage", 99}, {"id", "cpu1"}}}},
        {"disks",
         {{{"available", 100}, {"total", 400}, {"used", 300}, {"partition", "/dev/sda1"}}}},
        {"blockDevices",
         {{{"device", "sda"},
           {"temperature", 35000},
           {"powerOnTime", 1200},
           {"powerCycleCount", 42}},
          {{"device", "sda"}, {"powerOnTime", 1201}, {"powerCycleCount", 43}}}}}},
  };
}

inline Reply Answer(const nlohmann::json& document) { return Reply::Json(200, "OK", document); }

class SysinfoTest : public testing::PgTest {
 protected:
  void SetUp() override {
    logStart_ = logBuffer().Text().size();
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    app_ = std::make_unique<testing::TestDeps>(Url());
    ASSERT_TRUE(app_->Ok());
    app_->Satellite().connectTimeout = std::chrono::seconds(1);
    app_->Satellite().exchangeTimeout = std::chrono::seconds(1);
  }

  void TearDown() override {
    if (app_) WaitForSysinfoRefreshes();
    for (auto& fake : fakes_) fake->Stop();
    app_.reset();
    PgTest::TearDown();
  }

  database::DbMap& Db() { return app_->Db(); }
  protocol::Limits& Limits() { return app_->Satellite(); }
  testing::RecordingNotifier& Notifier() { return app_->notifier; }
  // The job, one server's refresh, and the wait for both, on the refresh object under test.
  void RefreshSysinfo() { app_->Sysinfo().RefreshAll(); }
  Status RefreshServerSysinfo(const database::Server& server) {
    return app_->Sysinfo().RefreshServer(server);
  }
  void WaitForSysinfoRefreshes() { app_->Sysinfo().Wait(); }

  // A fake satellite on 127.0.0.<n> and the server row that points at it, online and without
  // Docker so that a refresh visibly changes both flags.
  FakeSatellite& AddSatellite(const std::string& machineId) {
    const std::string host = fmt::format("127.0.0.{}", fakes_.size() + 2);
    auto fake = FakeSatellite::Start(host);
    EXPECT_TRUE(fake) << fake.error().Text();
    AddServer(machineId, host, (*fake)->Port());
    fakes_.push_back(std::move(*fake));
    return *fakes_.back();
  }

  void AddServer(const std::string& machineId, const std::string& host, int port) {
    auto created = database::CreateServerShell(Db(), machineId, host, static_cast<uint16_t>(port),
                                               "token-" + machineId, "hetzner");
    ASSERT_TRUE(created) << created.error().Text();
    Exec("update servers set hostname = $1, is_online = true where machine_id = $2",
         "host-" + machineId, machineId);
  }

  database::Server Stored(const std::string& machineId) {
    auto server = Db().Get<database::Server>(machineId);
    EXPECT_TRUE(server && *server) << machineId;
    return server && *server ? **server : database::Server{};
  }

  template <class... A>
  pg::QueryResult Exec(std::string_view sql, const A&... args) {
    auto res = Db().Exec(sql, args...);
    EXPECT_TRUE(res) << sql << ": " << res.error().Text();
    return std::move(*res);
  }

  // The first value of the first row, as text ("" for no row or NULL).
  template <class... A>
  std::string Value(std::string_view sql, const A&... args) {
    pg::QueryResult res = Exec(sql, args...);
    if (res.Rows() == 0 || res.IsNull(0, 0)) return "";
    return std::string(res.Text(0, 0));
  }

  // The number of rows of a per-server table that belong to the machine.
  int64_t Count(std::string_view table, const std::string& machineId) {
    return std::stoll(
        Value(fmt::format("select count(*) from {} where server_id = $1", table), machineId));
  }

  // Log lines written since the test began.
  std::vector<std::string> LogLines() {
    std::istringstream in(logBuffer().Text().substr(logStart_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // How many lines at `level` carry the message and every one of the given "key=value" parts.
  int Logged(std::string_view level, std::string_view message,
             const std::vector<std::string>& parts = {}) {
    int n = 0;
    for (const std::string& line : LogLines()) {
      bool match = line.find(fmt::format("level={} ", level)) != std::string::npos &&
                   line.find(fmt::format("msg=\"{}\"", message)) != std::string::npos;
      for (const std::string& part : parts) match = match && line.find(part) != std::string::npos;
      n += match ? 1 : 0;
    }
    return n;
  }

  std::vector<std::unique_ptr<FakeSatellite>> fakes_;

 private:
  std::unique_ptr<testing::TestDeps> app_;
  std::size_t logStart_ = 0;
};

}  // namespace skyvane::background
