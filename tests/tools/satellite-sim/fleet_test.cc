// A fleet in-process against a small enrolment endpoint that, like the control plane, talks to
// the satellite before it answers.

#include "tools/satellite-sim/fleet.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/database/models_packages.h"
#include "base/protocol/client.h"
#include "base/protocol/satellite_requests.h"
#include "lib/http/server.h"
#include "lib/json/json.h"
#include "lib/sync/channel.h"
#include "tools/satellite-sim/document.h"
#include "tools/satellite-sim/enroller.h"

namespace skyvane::sim {
namespace {

namespace requests = protocol::requests;

constexpr char Key[] = "registration-secret";

struct Received {
  std::string authorization;
  nlohmann::json body;
  int sysinfoStatus = 0;  // what the endpoint got when it asked the satellite back
  std::string sysinfoMachineId;
};

// Answers like the control plane: 401 for a wrong key, 500 "duplicate key" for a machine id it
// has seen, otherwise asks the satellite for its system information and answers 204.
class EnrolEndpoint {
 public:
  EnrolEndpoint()
      : server_(options(), [this](http::Request& r, http::ResponseWriter& w) { handle(r, w); }) {}

  Status Start() { return server_.Start(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }
  std::vector<Received> All() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  static http::ServerOptions options() {
    http::ServerOptions options;
    options.address = "127.0.0.1:0";
    return options;
  }

  void handle(http::Request& r, http::ResponseWriter& w) {
    Received got;
    got.authorization = r.headers.Get("Authorization");
    got.body = nlohmann::json::parse(r.body, nullptr, false);
    if (got.authorization != std::string("Bearer ") + Key) return http::Error(w, "", 401);
    const std::string machineId = got.body.value("machineId", "");
    protocol::Satellite satellite{got.body.value("satelliteHost", ""),
                                  got.body.value("satellitePort", 0),
                                  got.body.value("communicationToken", "")};
    auto answer = protocol::NewClient<SystemInformation>(satellite).SendRequest(
        protocol::NewRequest(requests::SysinfoListV3));
    if (answer) {
      got.sysinfoStatus = answer->StatusCode;
      got.sysinfoMachineId = answer->Payload.machineId;
    }
    std::lock_guard lock(mu_);
    bool seen = false;
    for (const Received& before : received_)
      seen |= before.body.value("machineId", "") == machineId;
    received_.push_back(got);
    if (seen) return http::Error(w, "pq: duplicate key value violates unique constraint", 500);
    w.WriteHeader(204);
  }

  std::mutex mu_;
  std::vector<Received> received_;
  http::Server server_;  // last: stops before the records above go away
};

class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(endpoint_.Start());
    auto fleet = Fleet::Start({.count = 3, .baseAddress = "127.0.0.2", .port = 0, .seed = "t"});
    ASSERT_TRUE(fleet) << fleet.error().Text();
    fleet_ = std::move(*fleet);
  }

  EnrollOptions enrollOptions(std::string key = Key) {
    return {.serverUrl = endpoint_.Url(),
            .registrationKey = std::move(key),
            .requestTimeout = std::chrono::seconds(10),
            .reachWait = std::chrono::seconds(0),
            .concurrency = 2};
  }

  protocol::Satellite satellite(std::size_t index, std::string token = "") {
    const Identity id = fleet_->Identities().at(index);
    return {id.address, id.port, token.empty() ? id.token : token};
  }

  EnrolEndpoint endpoint_;
  std::unique_ptr<Fleet> fleet_;
};

TEST_F(FleetTest, EnrolsEverySatelliteWithItsOwnAddressAndAnswersTheCallBack) {
  const EnrollSummary first = EnrollAll(enrollOptions(), fleet_->Identities());
  EXPECT_EQ(first.enrolled, 3u);
  EXPECT_EQ(first.failed, 0u);

  const std::vector<Identity> ids = fleet_->Identities();
  std::vector<Received> got = endpoint_.All();
  ASSERT_EQ(got.size(), 3u);
  for (const Received& r : got) {
    const std::string machineId = r.body.value("machineId", "");
    auto id = std::find_if(ids.begin(), ids.end(),
                           [&](const Identity& i) { return i.machineId == machineId; });
    ASSERT_NE(id, ids.end()) << r.body.dump();
    EXPECT_EQ(r.body, (nlohmann::json{{"machineId", id->machineId},
                                      {"hoster", id->hoster},
                                      {"communicationToken", id->token},
                                      {"satelliteHost", id->address},
                                      {"satellitePort", fleet_->Port()}}));
    EXPECT_EQ(r.sysinfoStatus, 200);
    EXPECT_EQ(r.sysinfoMachineId, id->machineId);
  }
  EXPECT_EQ(ids[0].address, "127.0.0.2");
  EXPECT_EQ(ids[2].address, "127.0.0.4");

  // A restarted simulator presents the same servers; the control plane refuses them as known.
  const EnrollSummary again = EnrollAll(enrollOptions(), fleet_->Identities());
  EXPECT_EQ(again.alreadyEnrolled, 3u);
  EXPECT_EQ(again.failed, 0u);
}

TEST_F(FleetTest, EnrolmentWithAWrongKeyFails) {
  Result<EnrollOutcome> outcome = Enroll(enrollOptions("wrong"), fleet_->Identities()[0]);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().Text().find("401"), std::string::npos);
}

TEST_F(FleetTest, AnswersSystemInformationInBothVersions) {
  for (const auto& request : {requests::SysinfoListV3, requests::SysinfoListV2}) {
    auto answer = protocol::NewClient<SystemInformation>(satellite(1))
                      .SendRequest(protocol::NewRequest(request));
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->StatusCode, 200);
    const SystemInformation& info = answer->Payload;
    EXPECT_EQ(info.machineId, fleet_->Identities()[1].machineId);
    EXPECT_EQ(info.hostname, "sim-0002");
    EXPECT_GT(info.ram, 0u);
    EXPECT_EQ(info.cpu.cores.size(), static_cast<std::size_t>(info.cpu.coreCount));
    EXPECT_EQ(info.dataPoint.cpus.size(), info.cpu.cores.size());
    EXPECT_EQ(info.dataPoint.disks.size(), info.partitions.size());
    EXPECT_EQ(info.dataPoint.blockDevices.size(), info.blockDevices.size());
    EXPECT_EQ(info.dataPoint.ramTotal, info.ram);
  }
}

TEST_F(FleetTest, RefusesAWrongTokenOnEveryRequest) {
  for (const auto& request : {requests::SysinfoListV3, requests::PackagesList, requests::Reboot}) {
    auto answer = protocol::NewClient<nlohmann::json>(satellite(0, "not-the-token"))
                      .SendRequest(protocol::NewRequest(request));
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->StatusCode, 401) << request.Line();
    EXPECT_TRUE(answer->Payload.is_null());
  }
}

TEST_F(FleetTest, InstallsAPackageWithAStreamedLogAndListsItAfterwards) {
  auto isInstalled = [&](std::string_view name) {
    auto list = protocol::NewClient<std::vector<database::Package>>(satellite(0))
                    .SendRequest(protocol::NewRequest(requests::PackagesList));
    EXPECT_TRUE(list);
    for (const auto& p : list->Payload) {
      if (p.name == name) return p.isInstalled;
    }
    ADD_FAILURE() << name << " is not listed";
    return false;
  };
  // redis-server may or may not be installed on a server; remove it first to know.
  for (const auto& [request, installed] :
       {std::pair{requests::PackagesRemove, false}, std::pair{requests::PackagesAdd, true}}) {
    protocol::Request r = protocol::NewRequest(request);
    r.SetPayload(std::vector<std::string>{"redis-server"});
    sync::Channel<std::string> output;
    std::vector<std::string> lines;
    std::jthread reader([&] {
      while (auto line = output.Receive()) lines.push_back(*line);
    });
    Status sent = protocol::NewStreamingClient(satellite(0)).SendStreamingRequest(r, output, {});
    output.Close();
    reader.join();
    ASSERT_TRUE(sent) << sent.error().Text();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      Result<StreamedLogMessage> message = json::Decode<StreamedLogMessage>(line);
      ASSERT_TRUE(message) << line;
      EXPECT_NE(message->timestamp, record::ZeroTime);
    }
    EXPECT_EQ(isInstalled("redis-server"), installed);
  }
}

TEST_F(FleetTest, AnswersTheDockerProbeAsAvailableOrNot) {
  auto answer = protocol::NewClient<nlohmann::json>(satellite(0))
                    .SendRequest(protocol::NewRequest(requests::DockerCheck));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->StatusCode == 204 || answer->StatusCode == 503) << answer->StatusCode;
}

}  // namespace
}  // namespace skyvane::sim
