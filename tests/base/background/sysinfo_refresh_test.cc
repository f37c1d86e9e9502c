// The refresh job against a real database and fake satellites over loopback TCP: what a
// refresh stores, the fallback to the older request, satellites that fail in every way, the
// Docker probe and the log lines operators rely on.

#include <regex>
#include <string>
#include <vector>

#include "base/protocol/systemmanagement.h"
#include "tests/base/background/sysinfo_fixture.h"

namespace skyvane::background {
namespace {

TEST_F(SysinfoTest, JobStoresEveryServersInventoryAndOneDataPoint) {
  for (const std::string id : {"m-alpha", "m-bravo"}) {
    FakeSatellite& fake = AddSatellite(id);
    fake.On("SYSINFO LIST V3", Answer(Document(id)));
    fake.On("DOCKER CHECK V2", id == "m-alpha" ? Reply::Plain(204, "OK") : Reply::Plain(200, "OK"));
  }

  RefreshSysinfo();
  WaitForSysinfoRefreshes();

  for (const std::string id : {"m-alpha", "m-bravo"}) {
    SCOPED_TRACE(id);
    database::Server server = Stored(id);
    EXPECT_EQ(server.hostname, id + "-host-1");
    EXPECT_EQ(server.ram, 8589934593u);
    EXPECT_EQ(server.uptime, 3600u);
    EXPECT_TRUE(server.isOnline);
    EXPECT_EQ(server.dockerAvailable, id == "m-alpha");

    auto full = database::GetFullServer(Db(), id);
    ASSERT_TRUE(full) << full.error().Text();
    ASSERT_TRUE(full->operatingSystem);
    EXPECT_EQ(full->operatingSystem->name, "Debian GNU/Linux");
    ASSERT_EQ(full->cpus.size(), 1u);
    EXPECT_EQ(full->cpus[0].coreCount, 2);
    ASSERT_TRUE(full->cpus[0].cores);
    ASSERT_EQ(full->cpus[0].cores->size(), 2u);
    EXPECT_EQ((*full->cpus[0].cores)[0].name, "cpu0");
    EXPECT_EQ((*full->cpus[0].cores)[0].clockSpeed, 3400.5);
    ASSERT_EQ(full->partitions.size(), 2u);
    ASSERT_EQ(full->blockDevices.size(), 1u);
    EXPECT_EQ(full->blockDevices[0].powerOnTime, 1201u);
    EXPECT_FALSE(full->blockDevices[0].rotationPerMinute);
    EXPECT_EQ(full->blockDevices[0].criticalTemperature, 70000);
    ASSERT_EQ(full->interfaces.size(), 2u);
    EXPECT_EQ(full->interfaces[0].name, "eth0");
    ASSERT_TRUE(full->interfaces[0].addresses);
    const auto& addresses = *full->interfaces[0].addresses;
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(addresses[0].address, "10.0.0.9");
    EXPECT_FALSE(addresses[0].isV6);
    EXPECT_EQ(addresses[2].address, "fe80::1");
    EXPECT_TRUE(addresses[2].isV6);

    // The data point belongs to the queried machine, whatever its own serverId said.
    ASSERT_EQ(Count("data_point", id), 1);
    EXPECT_EQ(Value("select count(*) from data_point where server_id = 'somebody-else'"), "0");
    const std::string dataPoint = Value("select id from data_point where server_id = $1", id);
    EXPECT_TRUE(std::regex_match(
        dataPoint,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << dataPoint;
    EXPECT_EQ(Value("select timestamp = '2026-12-15T04:00:00.5Z' and ram_used = 1000 and "
                    "cpu_temperature = 41.5 from data_point where id = $1",
                    dataPoint),
              "t");
    EXPECT_EQ(Value("select string_agg(cpu_id || '=' || usage, ',' order by cpu_id) "
                    "from cpu_data_point where data_point_id = $1",
                    dataPoint),
              "cpu0=12.5,cpu1=99");
    EXPECT_EQ(Value("select partition || ' ' || used || '/' || total from disk_data_point "
                    "where data_point_id = $1",
                    dataPoint),
              "/dev/sda1 300/400");
    EXPECT_EQ(Value("select string_agg(coalesce(temperature::text, 'null'), ',' order by "
                    "power_on_time) from block_device_data_point where data_point_id = $1",
                    dataPoint),
              "35000,null");
  }

  // Each satellite saw exactly the two requests, with its own token.
  for (const auto& fake : fakes_) {
    std::vector<std::string> lines;
    for (const auto& request : fake->Requests()) {
      lines.push_back(request.requestLine);
      EXPECT_EQ(request.raw.substr(request.raw.find('\n') + 1).substr(0, 7), "Token: ");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"SYSINFO LIST V3", "DOCKER CHECK V2"}));
  }
  EXPECT_EQ(Logged("INFO", "Refreshing sysinfo for server", {"server=host-m-alpha"}), 1);
  EXPECT_EQ(Logged("INFO", "Finished updating server information", {"server=host-m-alpha"}), 1);
  EXPECT_EQ(Logged("INFO", "Check for docker availability", {"server=host-m-bravo"}), 1);
  EXPECT_EQ(Logged("INFO", "Docker is available", {"server=host-m-alpha"}), 1);
  EXPECT_EQ(Logged("INFO", "Docker is unavailable", {"server=host-m-bravo"}), 1);
  EXPECT_EQ(Logged("ERROR", "Failed to collect sysinfo"), 0);
}

// Whatever way the first request fails, the older one is sent on a new connection.
TEST_F(SysinfoTest, FirstRequestFailingInAnyWayFallsBackToTheOlderOne) {
  struct Case {
    std::string name;
    Reply v3;
    std::string logged;  // the V3 attempt's own error line
  };
  const std::vector<Case> cases = {
      {"error-status", Reply::Plain(400, "UNKNOWN"), "Sysinfo request failed"},
      {"garbage", Reply::Raw("garbage on the line\n"), "Failed to send sysinfo request"},
      {"bad-json", Reply::Plain(200, "OK", "{\"machineId\": "), "Failed to send sysinfo request"},
      {"wrong-type", Reply::Plain(200, "OK", "{\"ram\": \"lots\"}"),
       "Failed to send sysinfo request"},
      {"empty-answer", Reply::CloseAtOnce(), "Sysinfo request failed"},
  };
  for (const Case& c : cases) {
    FakeSatellite& fake = AddSatellite(c.name);
    fake.On("SYSINFO LIST V3", c.v3);
    fake.On("SYSINFO LIST V2", Answer(Document(c.name)));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(RefreshServerSysinfo(Stored(c.name)));
    EXPECT_EQ(Stored(c.name).hostname, c.name + "-host-1");
    EXPECT_EQ(Count("data_point", c.name), 1);
    const std::string server = "server=host-" + c.name;
    EXPECT_EQ(Logged("ERROR", c.logged, {server}), 1);
    EXPECT_EQ(Logged("DEBUG", "Try to fetch sysinfo using V3", {server}), 1);
    EXPECT_EQ(Logged("DEBUG", "Fetching sysinfo using V3 failed, use V2", {server}), 1);
  }
  EXPECT_EQ(
      Logged("ERROR", "Sysinfo request failed", {"server=host-error-status", "status_code=400"}),
      1);
  for (const auto& fake : fakes_) {
    auto requests = fake->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine, "SYSINFO LIST V3");
    EXPECT_EQ(requests[1].requestLine, "SYSINFO LIST V2");
  }
}

// Satellites that cannot be reached, never answer or talk nonsense fail their own server only.
TEST_F(SysinfoTest, BrokenSatellitesFailOnlyTheirOwnServer) {
  AddSatellite("healthy").SetDefault(Answer(Document("healthy")));
  AddSatellite("silent").SetDefault(Reply::Silence());
  AddSatellite("garbage").SetDefault(Reply::Lines({"HELLO THERE FRIEND", "{]"}));
  AddSatellite("refusing-status").SetDefault(Reply::Plain(500, "BROKEN"));
  AddServer("unreachable", "127.0.0.200", testing::RefusingPort());
  Exec("update servers set docker_available = true where machine_id <> 'healthy'");

  RefreshSysinfo();
  WaitForSysinfoRefreshes();

  EXPECT_TRUE(Stored("healthy").isOnline);
  EXPECT_EQ(Count("data_point", "healthy"), 1);
  for (const std::string id : {"silent", "garbage", "refusing-status", "unreachable"}) {
    SCOPED_TRACE(id);
    database::Server server = Stored(id);
    EXPECT_FALSE(server.isOnline);
    EXPECT_TRUE(server.dockerAvailable) << "the probe is not sent without a document";
    EXPECT_EQ(server.hostname, "host-" + id);
    EXPECT_EQ(Count("data_point", id), 0);
    EXPECT_EQ(Logged("ERROR", "Failed to collect sysinfo", {"server=host-" + id, "error="}), 1);
  }
  EXPECT_EQ(Logged("ERROR", "Failed to connect to server", {"server=host-unreachable"}), 2);
  EXPECT_EQ(Logged("ERROR", "Failed to send sysinfo request", {"server=host-silent"}), 2);
  EXPECT_EQ(Logged("ERROR", "Failed to send sysinfo request",
                   {"server=host-garbage", "error=\"invalid response line\""}),
            2);
  EXPECT_EQ(
      Logged("ERROR", "Sysinfo request failed", {"server=host-refusing-status", "status_code=500"}),
      2);
  for (std::size_t i = 1; i < fakes_.size(); ++i) {
    for (const auto& request : fakes_[i]->Requests()) {
      EXPECT_NE(request.requestLine, "DOCKER CHECK V2");
    }
  }
}

// An answer that cannot be decoded into a document fails both attempts like a broken exchange:
// the server goes offline and its stored inventory stays as it was.
TEST_F(SysinfoTest, AnswersWithoutADecodableDocumentMarkTheServerOffline) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"null", Reply::Plain(200, "OK", "null")},
      {"no-body", Reply::Plain(200, "OK")},
      {"truncated", Reply::Plain(200, "OK", "{\"machineId\": ")},
      {"list", Reply::Plain(200, "OK", "[]")},
      {"text", Reply::Plain(200, "OK", "\"sysinfo\"")},
      {"wrong-type", Reply::Plain(200, "OK", "{\"uptime\": -1}")},
  };
  for (const Case& c : cases) AddSatellite(c.name).SetDefault(c.reply);

  RefreshSysinfo();
  WaitForSysinfoRefreshes();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const database::Server server = Stored(c.name);
    EXPECT_FALSE(server.isOnline);
    EXPECT_EQ(server.hostname, "host-" + c.name);
    EXPECT_EQ(Count("data_point", c.name), 0);
    const std::string host = "server=host-" + c.name;
    EXPECT_EQ(Logged("ERROR", "Failed to send sysinfo request", {host, "error="}), 2);
    EXPECT_EQ(Logged("ERROR", "Failed to collect sysinfo", {host}), 1);
  }
}

// Hostile satellites cost their own refresh an error within the exchange deadline, hold nothing
// beyond the size caps, and the rest of the fleet is refreshed.
TEST_F(SysinfoTest, HostileSatellitesFailAloneWithinTheirBounds) {
  Limits().maxLineBytes = 256 << 10;
  Limits().maxAnswerBytes = 512 << 10;
  AddSatellite("healthy").SetDefault(Answer(Document("healthy")));
  AddSatellite("flood").SetDefault(Reply::Flood("200 OK\n", 64 << 10));
  AddSatellite("trickle").SetDefault(
      Reply::Trickle("200 OK\n", "{}", std::chrono::milliseconds(200)));
  AddSatellite("enormous").SetDefault(Reply::EndlessLine("200 OK\n"));
  // Small enough to pass the size caps, too many rows for one document.
  nlohmann::json crowded = Document("crowded");
  crowded["partitions"] = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i) crowded["partitions"].push_back({{"name", "p"}});
  AddSatellite("crowded").SetDefault(Answer(crowded));

  RefreshSysinfo();
  WaitForSysinfoRefreshes();

  EXPECT_TRUE(Stored("healthy").isOnline);
  EXPECT_EQ(Count("data_point", "healthy"), 1);
  for (const std::string id : {"flood", "trickle", "enormous", "crowded"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(Stored(id).isOnline);
    EXPECT_EQ(Count("data_point", id), 0);
    EXPECT_EQ(Count("partitions", id), 0);
    EXPECT_EQ(Logged("ERROR", "Failed to collect sysinfo", {"server=host-" + id}), 1);
  }
}

// A job that comes round while a server's refresh still hangs does not queue it a second time,
// and queues it again once that refresh has ended.
TEST_F(SysinfoTest, JobSkipsAServerWhoseRefreshIsStillPending) {
  Limits().exchangeTimeout = std::chrono::seconds(60);
  FakeSatellite& fake = AddSatellite("stuck");
  fake.SetDefault(Reply::Silence());

  RefreshSysinfo();
  ASSERT_TRUE(fake.WaitForRequests(1, std::chrono::seconds(30)));
  RefreshSysinfo();
  fake.Stop();  // ends the hanging exchange
  WaitForSysinfoRefreshes();

  EXPECT_EQ(Logged("INFO", "Refreshing sysinfo for server", {"server=host-stuck"}), 1);
  EXPECT_EQ(
      Logged("DEBUG", "Previous sysinfo refresh still pending, skipped", {"server=host-stuck"}), 1);

  RefreshSysinfo();
  WaitForSysinfoRefreshes();
  EXPECT_EQ(Logged("INFO", "Refreshing sysinfo for server", {"server=host-stuck"}), 2);
}

TEST_F(SysinfoTest, FailureOfBothRequestsIsReturnedWithTheStatusWordOfTheSecond) {
  FakeSatellite& fake = AddSatellite("old");
  fake.On("SYSINFO LIST V3", Reply::Plain(404, "NOTFOUND"));
  fake.On("SYSINFO LIST V2", Reply::Plain(503, "BUSY"));

  Status refreshed = RefreshServerSysinfo(Stored("old"));

  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().Text(), "BUSY");
  EXPECT_FALSE(Stored("old").isOnline);
}

TEST_F(SysinfoTest, ServerListThatCannotBeReadIsLoggedAndRefreshesNothing) {
  AddSatellite("lonely").SetDefault(Answer(Document("lonely")));
  Exec("alter table servers rename to servers_gone");

  RefreshSysinfo();
  WaitForSysinfoRefreshes();

  EXPECT_EQ(Logged("ERROR", "Failed to get servers", {"error="}), 1);
  EXPECT_TRUE(fakes_[0]->Requests().empty());
}

// The probe counts only an exchange that succeeded with 204 as Docker being there.
TEST_F(SysinfoTest, DockerProbeIsAvailableOnlyOnStatus204) {
  struct Case {
    std::string name;
    Reply reply;
    bool available;
  };
  const std::vector<Case> cases = {
      {"no-content", Reply::Plain(204, "OK"), true},
      {"no-line-at-all", Reply::CloseAtOnce(), true},
      {"ok-with-body", Reply::Json(200, "OK", {{"docker", true}}), false},
      {"204-with-junk-body", Reply::Plain(204, "OK", "not json"), false},
      {"not-found", Reply::Plain(404, "NOTFOUND"), false},
      {"garbage", Reply::Raw("what\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSatellite& fake = AddSatellite(c.name);
    fake.On("SYSINFO LIST V3", Answer(Document(c.name)));
    fake.On("DOCKER CHECK V2", c.reply);
    EXPECT_EQ(protocol::DockerAvailable(Stored(c.name), Limits()), c.available);
    EXPECT_TRUE(RefreshServerSysinfo(Stored(c.name)));
    EXPECT_EQ(Stored(c.name).dockerAvailable, c.available);
  }
  database::Server unreachable;
  unreachable.communicationHost = "127.0.0.200";
  unreachable.communicationPort = static_cast<uint16_t>(testing::RefusingPort());
  EXPECT_FALSE(protocol::DockerAvailable(unreachable, Limits()));
}

}  // namespace
}  // namespace skyvane::background
