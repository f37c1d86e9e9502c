// Enrolment over HTTP against a fake satellite on loopback and a real database: what a new
// server row holds, what refuses it, and that a refused or failed enrolment leaves nothing behind.

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/servers.h"
#include "tests/base/api/satellite/satellite_api_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

// Builds the answer the fake satellite sends to "SYSINFO LIST V3". Its hoster is "ignored", so a
// stored "Hetzner" can only have come from the enrolment body, while the hostname, RAM and single
// CPU are the values the enrolment tests read back.
nlohmann::json sysinfoDocument(const std::string& machineId, const std::string& hostname) {
  return {{"machineId", machineId},
          {"hoster", "ignored"},
          {"hostname", hostname},
          {"ram", 8589934592},
          {"uptime", 3600},
          {"cpu",
           {{"vendor", "AMD"},
            {"model", "EPYC"},
            {"architecture", "x86_64"},
            {"coreCount", 1},
            {"cores", {{{"clockSpeed", 2400.5}, {"id", "cpu0"}}}}}},
          {"os", {{"version", "12"}, {"name", "Debian"}}},
          {"interfaces", {{{"addresses", {"10.0.0.5"}}, {"mac", "aa:bb"}, {"name", "eth0"}}}},
          {"partitions", nlohmann::json::array()},
          {"blockDevices", nlohmann::json::array()},
          {"dataPoint", {{"timestamp", "2024-05-01T10:00:00Z"}, {"ramTotal", 8589934592}}}};
}

// Builds an enrolment body: host and port tell the API which satellite to ask, and token is what
// it presents in that request.
nlohmann::json enrolmentBody(const std::string& machineId, const std::string& host, int port,
                             const std::string& token) {
  return {{"machineId", machineId},
          {"hoster", "Hetzner"},
          {"communicationToken", token},
          {"satelliteHost", host},
          {"satellitePort", port}};
}

class EnrollTest : public SatelliteApiTest {
 protected:
  void SetUp() override {
    SatelliteApiTest::SetUp();
    if (HasFatalFailure()) return;
    auto fake = FakeSatellite::Start();
    ASSERT_TRUE(fake);
    satellite_ = std::move(*fake);
    // Only V3 is scripted here; tests that need other behaviour script the fake again before they
    // enrol.
    satellite_->On("SYSINFO LIST V3", Reply::Json(200, "OK", sysinfoDocument("m1", "web-1")));
  }

  http::ClientResponse EnrollM1() {
    return Enroll(enrolmentBody("m1", satellite_->Host(), satellite_->Port(), "token-m1"));
  }

  std::unique_ptr<FakeSatellite> satellite_;
};

TEST_F(EnrollTest, NewServerIsStoredWithWhatTheSatelliteReported) {
  auto res = EnrollM1();
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");

  // Both the lookup and the row must be present before the double dereference below.
  auto row = Db().Get<database::Server>(std::string("m1"));
  ASSERT_TRUE(row && *row);
  const database::Server& s = **row;
  EXPECT_EQ(s.hostname, "web-1");
  EXPECT_EQ(s.ram, 8589934592u);
  EXPECT_EQ(s.hoster, "Hetzner");
  EXPECT_EQ(s.communicationHost, satellite_->Host());
  EXPECT_EQ(s.communicationPort, satellite_->Port());
  EXPECT_EQ(s.communicationToken, "token-m1");
  EXPECT_TRUE(s.autoUpdate);
  EXPECT_TRUE(s.isOnline);
  // Neither body supplies a status or a server name, so these are the values an enrolment starts
  // with.
  EXPECT_EQ(s.status, database::PackageStatusIdle);
  EXPECT_EQ(s.serverName, "");

  // The satellite was asked with the token it handed over.
  const auto requests = satellite_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].requestLine, "SYSINFO LIST V3");
  EXPECT_EQ(requests[0].token, "token-m1");

  // The new server reads back whole.
  auto full = database::GetFullServer(Db(), "m1");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->cpus.size(), 1u);
}

TEST_F(EnrollTest, ConflictingServersAreRefusedWithTheDatabaseText) {
  // m1 must be stored first, so that each case clashes with an existing row.
  ASSERT_EQ(EnrollM1().status, 204);

  struct Case {
    const char* name;
    nlohmann::json body;
  };
  // Each case shares exactly one value with m1: its machine id, its satellite host, or its token.
  // The last two name a host or port with no satellite behind it, yet the duplicate-key text is
  // expected, so that conflict must be reported without waiting for any satellite answer.
  const std::vector<Case> cases = {
      {"same request again", enrolmentBody("m1", satellite_->Host(), satellite_->Port(), "t2")},
      {"same host, other port", enrolmentBody("m2", satellite_->Host(), 1, "t2")},
      {"same token", enrolmentBody("m2", "127.0.0.9", satellite_->Port(), "token-m1")},
  };
  for (const auto& c : cases) {
    auto res = Enroll(c.body);
    EXPECT_EQ(res.status, 500) << c.name;
    EXPECT_NE(res.body.find("duplicate key"), std::string::npos) << c.name << ": " << res.body;
  }
  EXPECT_EQ(Count("select count(*) from servers"), 1);
  // The token-m1 row is still the only one, so no refused case replaced it or added another.
  EXPECT_EQ(Count("select count(*) from servers where communication_token = 'token-m1'"), 1);
}

TEST_F(EnrollTest, SatelliteThatDoesNotAnswerLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string host;
    int port;
  };
  // The first case cannot connect at all; the second connects to the fake, which then drops the
  // connection without replying.
  const std::vector<Case> cases = {
      {"connection refused", "127.0.0.1", RefusingPort()},
      {"closes at once", satellite_->Host(), satellite_->Port()},
  };
  satellite_->On("SYSINFO LIST V3", Reply::CloseAtOnce());
  // V2 is scripted the same way, so whichever of the two requests is sent, the connection is
  // dropped.
  satellite_->On("SYSINFO LIST V2", Reply::CloseAtOnce());
  for (const auto& c : cases) {
    auto res = Enroll(enrolmentBody("m1", c.host, c.port, "token-m1"));
    EXPECT_EQ(res.status, 500) << c.name;
    EXPECT_EQ(res.body, "") << c.name;
    EXPECT_EQ(Count("select count(*) from servers"), 0) << c.name;
    // Both tables are empty after each case, so a failed enrolment leaves no partial server
    // behind.
    EXPECT_EQ(Count("select count(*) from package_stats"), 0) << c.name;
  }
  // Once the satellite answers, the same server enrols.
  satellite_->On("SYSINFO LIST V3", Reply::Json(200, "OK", sysinfoDocument("m1", "web-1")));
  // The same machine id now enrols, which shows the failed attempts left nothing it could clash
  // with.
  EXPECT_EQ(EnrollM1().status, 204);
}

TEST_F(EnrollTest, BodiesThatDoNotDecodeAreRefusedBeforeAnythingIsWritten) {
  // These bodies go through Call, because Enroll always dumps valid JSON. 70000 is above the
  // largest TCP port, 65535.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "machineId=m1"},
      {"truncated", R"({"machineId": "m1", )"},
      {"empty", ""},
      {"port as text", R"({"machineId": "m1", "satellitePort": "8080"})"},
      {"port out of range", R"({"machineId": "m1", "satellitePort": 70000})"},
      {"negative port", R"({"machineId": "m1", "satellitePort": -1})"},
      {"machine id as number", R"({"machineId": 7})"},
  };
  for (const auto& [name, body] : cases) {
    auto res = Call("POST", "/api/server/enroll", fmt::format("Bearer {}", registrationKey), body);
    EXPECT_EQ(res.status, 400) << name;
    EXPECT_FALSE(res.body.empty()) << name;
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8") << name;
  }
  EXPECT_EQ(Count("select count(*) from servers"), 0);
  // The satellite receives no request, so decoding fails before any network contact.
  EXPECT_TRUE(satellite_->Requests().empty());
}

// Unlike the previous test, these bodies decode; they are refused by the field checks instead.
TEST_F(EnrollTest, MalformedEnrolmentIsRefusedBeforeAnythingIsStored) {
  // Empty texts and port 0, or a token that would break the protocol's "Token:" line.
  for (const auto& body :
       {nlohmann::json::object(),
        enrolmentBody("m1", satellite_->Host(), satellite_->Port(), "tok\r\nSYSMGMT REBOOT V2")}) {
    auto res = Enroll(body);
    EXPECT_EQ(res.status, 400) << body.dump();
  }
  EXPECT_TRUE(satellite_->Requests().empty());
  EXPECT_EQ(Count("select count(*) from servers"), 0);
}

// Enrolments arriving together must all succeed.
TEST_F(EnrollTest, ManyEnrolmentsAtOnceAllSucceed) {
  constexpr int threads = 16;
  // 16 threads with 3 enrolments each gives 48 servers, each with its own address, machine id and
  // token.
  constexpr int perThread = 3;
  // One satellite per server, each on a loopback address of its own: the satellite host is
  // unique per server, and each answers with its own machine id.
  std::vector<std::unique_ptr<FakeSatellite>> satellites;
  for (int n = 0; n < threads * perThread; ++n) {
    auto fake = FakeSatellite::Start(fmt::format("127.0.1.{}", n + 1));
    ASSERT_TRUE(fake) << fake.error().Text();
    (*fake)->On("SYSINFO LIST V3",
                Reply::Json(200, "OK", sysinfoDocument(fmt::format("m-{}", n), "x")));
    satellites.push_back(std::move(*fake));
  }

  // Atomic because all 16 workers increment it at the same time.
  std::atomic<int> enrolled = 0;
  // One slot per thread, so workers write to separate strings without a lock; each slot keeps only
  // that thread's last failure.
  std::vector<std::string> failures(threads);
  {
    // jthreads join when they are destroyed at the closing brace, so the counts below are read
    // only after every worker has finished.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      // t is captured by value, because the loop variable changes; the rest stays by reference and
      // outlives the workers.
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          const int n = t * perThread + i;
          const FakeSatellite& satellite = *satellites[n];
          auto res = Enroll(enrolmentBody(fmt::format("m-{}", n), satellite.Host(),
                                          satellite.Port(), fmt::format("token-{}", n)));
          if (res.status == 204) {
            ++enrolled;
          } else {
            failures[t] = fmt::format("{} {}", res.status, res.body);
          }
        }
      });
    }
  }
  EXPECT_EQ(enrolled, threads * perThread) << fmt::format("{}", fmt::join(failures, "\n"));
  // The row count confirms that every 204 answer really stored a server.
  EXPECT_EQ(Count("select count(*) from servers"), threads * perThread);
}

}  // namespace
}  // namespace skyvane::testing
