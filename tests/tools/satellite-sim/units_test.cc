// The simulated satellite's systemd units: commands change what the list and the journal show,
// and a live journal trickles until the control plane hangs up.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/systemctl_types.h"
#include "lib/json/json.h"
#include "lib/sync/channel.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {
namespace {

namespace requests = protocol::requests;

class SimUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fleet = Fleet::Start({.count = 1, .baseAddress = "127.0.0.2", .port = 0, .seed = "u"});
    ASSERT_TRUE(fleet) << fleet.error().Text();
    fleet_ = std::move(*fleet);
  }

  protocol::Satellite satellite() {
    const Identity id = fleet_->Identities().at(0);
    return {id.address, id.port, id.token};
  }

  std::vector<protocol::SystemdUnit> units() {
    auto list = protocol::NewClient<std::vector<protocol::SystemdUnit>>(satellite())
                    .SendRequest(protocol::NewRequest(requests::SystemctlList));
    EXPECT_TRUE(list);
    return list ? list->Payload : std::vector<protocol::SystemdUnit>{};
  }

  std::optional<protocol::SystemdUnit> unit(const std::string& name) {
    for (const auto& u : units()) {
      if (u.name == name) return u;
    }
    return std::nullopt;
  }

  int command(const protocol::SatelliteRequest& known, const std::string& name) {
    protocol::Request r = protocol::NewRequest(known);
    r.SetPayload(name);
    auto answer = protocol::NewClient<nlohmann::json>(satellite()).SendRequest(r);
    EXPECT_TRUE(answer);
    return answer ? answer->StatusCode : 0;
  }

  std::vector<protocol::JournalEntry> journal(const std::string& name) {
    protocol::Request r = protocol::NewRequest(requests::SystemctlLogs);
    r.SetPayload(protocol::UnitLogsRequest{name, false});
    auto answer =
        protocol::NewClient<std::vector<protocol::JournalEntry>>(satellite()).SendRequest(r);
    EXPECT_TRUE(answer);
    return answer ? answer->Payload : std::vector<protocol::JournalEntry>{};
  }

  std::unique_ptr<Fleet> fleet_;
};

TEST_F(SimUnitsTest, CommandsChangeTheListAndTheJournal) {
  // A small Debian server's few dozen units, each named once.
  std::set<std::string> names;
  for (const auto& u : units()) names.insert(u.name);
  EXPECT_GE(names.size(), 32u);
  auto ssh = unit("ssh.service");
  ASSERT_TRUE(ssh);
  EXPECT_TRUE(ssh->running);
  EXPECT_EQ(ssh->type, "service");
  EXPECT_FALSE(journal("ssh.service").empty());

  EXPECT_EQ(command(requests::SystemctlStop, "ssh.service"), 204);
  EXPECT_EQ(command(requests::SystemctlDisable, "ssh.service"), 204);
  ssh = unit("ssh.service");
  EXPECT_FALSE(ssh->running);
  EXPECT_FALSE(ssh->enabled);
  auto lines = journal("ssh.service");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message.find("Removed"), 0u) << lines.back().message;

  EXPECT_EQ(command(requests::SystemctlStart, "ssh.service"), 204);
  EXPECT_TRUE(unit("ssh.service")->running);
  EXPECT_EQ(command(requests::SystemctlStart, "no-such.service"), 404);
  EXPECT_TRUE(journal("no-such.service").empty());
}

TEST_F(SimUnitsTest, ALiveJournalTricklesUntilTheReaderLeaves) {
  protocol::Request r = protocol::NewRequest(requests::SystemctlLogs);
  r.SetPayload(protocol::UnitLogsRequest{"cron.service", true});
  sync::Channel<std::string> output;
  std::stop_source stop;
  std::vector<protocol::JournalEntry> got;
  std::jthread reader([&] {
    while (auto line = output.Receive()) {
      auto entry = json::Decode<protocol::JournalEntry>(*line);
      EXPECT_TRUE(entry) << *line;
      if (entry) got.push_back(*entry);
      if (got.size() == 2) stop.request_stop();
    }
  });
  Status sent =
      protocol::NewStreamingClient(satellite()).SendStreamingRequest(r, output, stop.get_token());
  output.Close();
  reader.join();
  EXPECT_FALSE(sent);  // ended by the reader, not by the satellite
  ASSERT_EQ(got.size(), 2u);
  EXPECT_LT(got[0].timestamp, got[1].timestamp);
  EXPECT_FALSE(got[1].message.empty());
}

}  // namespace
}  // namespace skyvane::sim
