// The simulated satellite's container groups: seeded groups, the group requests changing them,
// the log snapshot and a live log that trickles until the container stops.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/database/models_container.h"
#include "base/protocol/client.h"
#include "base/protocol/container_single.h"
#include "base/protocol/container_types.h"
#include "base/protocol/satellite_requests.h"
#include "lib/json/json.h"
#include "lib/sync/channel.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {
namespace {

namespace requests = protocol::requests;
using protocol::ContainerGroupStatusResult;
using protocol::DockerLogEntry;

class SimContainersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first fleet seed whose server has Docker.
    for (int seed = 0; seed < 20 && !fleet_; ++seed) {
      auto fleet = Fleet::Start(
          {.count = 1, .baseAddress = "127.0.0.2", .port = 0, .seed = "c" + std::to_string(seed)});
      ASSERT_TRUE(fleet) << fleet.error().Text();
      fleet_ = std::move(*fleet);
      if (send(requests::DockerCheck, std::nullopt) != 204) fleet_.reset();
    }
    // Fails the test when none of the 20 seeds gave a server with Docker.
    ASSERT_TRUE(fleet_);
  }

  protocol::Satellite satellite() {
    const Identity id = fleet_->Identities().at(0);
    return {id.address, id.port, id.token};
  }

  // Returns the HTTP status, or 0 when the exchange failed, so status checks then fail too.
  int send(const protocol::SatelliteRequest& known, std::optional<std::string> payload) {
    protocol::Request r = protocol::NewRequest(known);
    r.Payload = std::move(payload);
    auto answer = protocol::NewClient<nlohmann::json>(satellite()).SendRequest(r);
    EXPECT_TRUE(answer);
    return answer ? answer->StatusCode : 0;
  }

  std::vector<ContainerGroupStatusResult> status(const std::string& group) {
    protocol::Request r = protocol::NewRequest(requests::DockerStatus);
    r.SetPayload(group);
    auto answer =
        protocol::NewClient<std::vector<ContainerGroupStatusResult>>(satellite()).SendRequest(r);
    EXPECT_TRUE(answer);
    // Empty when the request failed.
    return answer ? answer->Payload : std::vector<ContainerGroupStatusResult>{};
  }

  std::unique_ptr<Fleet> fleet_;
};

TEST_F(SimContainersTest, SeededGroupsRunAndRequestsChangeThem) {
  auto web = status("web");
  // The seeded "web" group has two containers, nginx first; the zero time below means nginx has
  // not stopped yet.
  ASSERT_EQ(web.size(), 2u);
  EXPECT_EQ(web[0].name, "nginx");
  EXPECT_TRUE(web[0].running);
  EXPECT_EQ(web[0].health, "healthy");
  EXPECT_EQ(web[0].finishedAt, "0001-01-01T00:00:00Z");

  EXPECT_EQ(send(requests::DockerStop, R"("web")"), 204);
  // Stopping the group stops its second container as well, and gives it a real finish time.
  EXPECT_FALSE(status("web")[1].running);
  EXPECT_NE(status("web")[1].finishedAt, "0001-01-01T00:00:00Z");
  EXPECT_EQ(send(requests::DockerStart, R"("web")"), 204);
  EXPECT_TRUE(status("web")[1].running);

  const database::ContainerGroup cache{"cache", {{"redis", {.image = "redis:7"}}}, {}};
  EXPECT_EQ(send(requests::DockerCreate, json::Encode(cache)), 204);
  // Creating a group whose name exists again is a conflict.
  EXPECT_EQ(send(requests::DockerCreate, json::Encode(cache)), 409);
  EXPECT_EQ(status("cache").size(), 1u);
  database::ContainerGroup bigger = cache;
  bigger.containers["sentinel"] = {.image = "redis:7"};
  EXPECT_EQ(send(requests::DockerReconfigure, json::Encode(bigger)), 204);
  // Reconfiguring with the extra "sentinel" container grows the group to two.
  EXPECT_EQ(status("cache").size(), 2u);
  EXPECT_EQ(send(requests::DockerUpdate, R"("cache")"), 204);
  EXPECT_EQ(send(requests::DockerDelete, R"("cache")"), 204);
  // After the delete, the group is unknown: both restart and reconfigure answer 404.
  EXPECT_EQ(send(requests::DockerRestart, R"("cache")"), 404);
  EXPECT_EQ(send(requests::DockerReconfigure, json::Encode(bigger)), 404);
}

TEST_F(SimContainersTest, LogsShowLinesAndTheLiveLogEndsWhenTheContainerStops) {
  protocol::Request snapshot = protocol::NewRequest(requests::DockerLogs);
  snapshot.SetPayload(protocol::ContainerLogsRequest{"web", "nginx", false});
  auto lines = protocol::NewClient<std::vector<DockerLogEntry>>(satellite()).SendRequest(snapshot);
  ASSERT_TRUE(lines);
  // A snapshot (follow false) holds at least 20 lines, the last an HTTP access line.
  EXPECT_GE(lines->Payload.size(), 20u);
  EXPECT_NE(lines->Payload.back().message.find("HTTP/1.1"), std::string::npos);

  protocol::Request live = protocol::NewRequest(requests::DockerLogs);
  live.SetPayload(protocol::ContainerLogsRequest{"web", "postgres", true});
  sync::Channel<std::string> out;
  std::stop_source stop;
  Status outcome;
  // Runs the live request until the stream ends, then closes the channel so the draining loop
  // below stops.
  std::jthread reader([&] {
    outcome =
        protocol::NewStreamingClient(satellite()).SendStreamingRequest(live, out, stop.get_token());
    out.Close();
  });
  for (int i = 0; i < 2; ++i) {
    auto line = out.Receive();
    ASSERT_TRUE(line);
    auto entry = json::Decode<DockerLogEntry>(*line);
    ASSERT_TRUE(entry) << *line;
    EXPECT_NE(entry->message.find("LOG:"), std::string::npos) << entry->message;
  }
  // Stopping the group ends the live log; the loop then drains the remaining lines until the
  // channel closes.
  EXPECT_EQ(send(requests::DockerStop, R"("web")"), 204);
  while (out.Receive()) {
  }
  reader.join();
  // The stop token was never used, so success means the satellite ended the stream itself.
  EXPECT_TRUE(outcome) << outcome.error().Text();
}

// A one-shot run writes a few lines and ends with the container's exit code, so recurring
// containers have runs to show.
TEST_F(SimContainersTest, OneShotRunsWriteLinesAndEndWithTheExitCode) {
  // Runs a one-shot container with wait and remove set, and collects every streamed line decoded
  // as a JSON string.
  auto run = [&](const std::string& image) {
    database::Container container;
    container.image = image;
    container.command = {"sh", "-c", "make report"};
    protocol::Request r = protocol::NewRequest(requests::DockerSingle);
    r.SetPayload(protocol::SingleContainerRequest{
        .metadata = {.name = "report", .wait = true, .remove = true}, .container = container});
    sync::Channel<std::string> lines;
    std::vector<std::string> texts;
    std::jthread reader([&] {
      while (auto line = lines.Receive()) {
        auto text = json::Decode<std::string>(*line);
        EXPECT_TRUE(text) << *line;
        texts.push_back(text.value_or(""));
      }
    });
    auto client = protocol::NewStreamingClient(satellite());
    EXPECT_TRUE(client.SendStreamingRequest(r, lines, {}, protocol::EndLine::Required));
    // Closing after the request returns ends the reader's Receive loop, so the join does not
    // block.
    lines.Close();
    reader.join();
    return texts;
  };

  const auto ok = run("alpine:3.20");
  ASSERT_GE(ok.size(), 3u);
  EXPECT_EQ(ok[1], "Starting report: sh -c make report");
  EXPECT_EQ(ok[ok.size() - 2], "Container report exited with code 0");
  // This image exits with code 1, and that run reports it at index 4.
  EXPECT_EQ(run("example/fail-job:1")[4], "Container report exited with code 1");

  protocol::Request bad = protocol::NewRequest(requests::DockerSingle);
  // A bare string is not a SingleContainerRequest, so the satellite refuses it with 400.
  bad.SetPayload(std::string("not a run"));
  auto refused = protocol::NewClient<nlohmann::json>(satellite()).SendRequest(bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->StatusCode, 400);
}

}  // namespace
}  // namespace skyvane::sim
