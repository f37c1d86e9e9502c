// Three server processes over one database, one of them killed with SIGKILL while it refreshes:
// each server's turn of a job is taken by one process per period, the servers the dead process
// held go to the others once its lease lapses, and its package operation is released after the
// operation's time limit. Once directly, once through pgbouncer in transaction mode with a direct
// session beside it.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/database/migrate.h"
#include "base/database/servers.h"
#include "lib/http/client.h"
#include "tests/standalone/app/child_process.h"
#include "tests/support/fake_oidc.h"
#include "tests/support/fake_push.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/pg_fixture.h"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FakeSatellite;
using testing::Reply;
using testing::ServerProcess;

constexpr auto period = 8s;
constexpr int servers = 6;
// The package operation's bound as the processes are told it, and the claim's whole limit
// (StalePackageClaim: the bound, a connect and an exchange).
constexpr const char* operationTimeout = "5s";
constexpr int staleAfterSeconds = 5 + 2 + 3;

nlohmann::json packageList(int updates) {
  nlohmann::json list = nlohmann::json::array();
  list.push_back({{"name", "base"},
                  {"installedVersion", "1.0"},
                  {"mostRecentVersion", "1.0"},
                  {"hasUpdate", false},
                  {"isAutoInstalled", false},
                  {"isInstalled", true}});
  for (int i = 0; i < updates; ++i) {
    list.push_back({{"name", "lib" + std::to_string(i)},
                    {"installedVersion", "1.0"},
                    {"mostRecentVersion", "2.0"},
                    {"hasUpdate", true},
                    {"isAutoInstalled", false},
                    {"isInstalled", true}});
  }
  return list;
}

std::size_t countLine(const FakeSatellite& satellite, const std::string& line) {
  std::size_t n = 0;
  for (const auto& r : satellite.Requests()) n += r.requestLine == line;
  return n;
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return condition();
}

// pgbouncer in transaction mode in front of the test server, as the postgres user when the
// tests run as root (it refuses to run as root).
class Pgbouncer {
 public:
  explicit Pgbouncer(const std::string& serverUrl) : port_(testing::FreePort()) {
    dir_ = ::testing::TempDir() + "pgbouncer-" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0777);
    ::chmod(dir_.c_str(), 0777);
    const auto at = serverUrl.find('@');
    const auto colon = serverUrl.find(':', at);
    const auto slash = serverUrl.find('/', colon);
    const std::string host = serverUrl.substr(at + 1, colon - at - 1);
    const std::string pgPort = serverUrl.substr(colon + 1, slash - colon - 1);
    std::ofstream(dir_ + "/users.txt") << "\"postgres\" \"\"\n";
    std::ofstream(dir_ + "/pgbouncer.ini")
        << "[databases]\n* = host=" << host << " port=" << pgPort << "\n"
        << "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port_ << "\n"
        << "unix_socket_dir =\nauth_type = trust\nauth_file = " << dir_ << "/users.txt\n"
        << "pool_mode = transaction\nmax_client_conn = 500\ndefault_pool_size = 20\n"
        // The pool's session settings come as startup options, which pgbouncer cannot pass on.
        << "ignore_startup_parameters = extra_float_digits, options\n";
    std::vector<std::string> args;
    if (::getuid() == 0) args = {"-u", "postgres"};
    args.push_back(dir_ + "/pgbouncer.ini");
    process_ =
        std::make_unique<ChildProcess>("/usr/sbin/pgbouncer", args, std::vector<std::string>{});
  }
  int Port() const { return port_; }
  std::string Output() const { return process_->Output(); }

 private:
  int port_;
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
};

// The scratch database's URL with its host and port replaced by pgbouncer's.
std::string throughPooler(const std::string& url, int port) {
  const auto at = url.find('@');
  const auto slash = url.find('/', at);
  return url.substr(0, at + 1) + "127.0.0.1:" + std::to_string(port) + url.substr(slash);
}

class InstancesTest : public testing::PgTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    testing::PgTest::SetUp();
    if (GetParam()) pooler_ = std::make_unique<Pgbouncer>(testing::TestServerUrl());
  }

  std::vector<std::string> Env(int port) {
    std::vector<std::string> env = {
        "DATABASE_URL=" + (pooler_ ? throughPooler(Url(), pooler_->Port()) : Url()),
        "GOOGLE_APPLICATION_CREDENTIALS=" + push_.CredentialsFile(),
        "FCM_API_URL=" + push_.ApiUrl(),
        "OIDC_ISSUER=" + provider_.Issuer(),
        "OIDC_SERVER_CLIENT_ID=skyvane-server",
        "OIDC_SERVER_CLIENT_SECRET=secret",
        "LISTEN_ADDRESS=127.0.0.1:" + std::to_string(port),
        "ENV=dev",
        "SYSINFO_REFRESH_INTERVAL=8s",
        "PACKAGE_REFRESH_INTERVAL=8s",
        "INSTANCE_LEASE=3s",
        "SATELLITE_CONNECT_TIMEOUT=2s",
        "SATELLITE_READ_TIMEOUT=3s",
        std::string("PACKAGE_OPERATION_TIMEOUT=") + operationTimeout,
        "PATH=/usr/bin:/bin"};
    if (pooler_) env.push_back("DATABASE_SESSION_URL=" + Url());
    return env;
  }

  testing::FakePush push_;
  testing::FakeOidc provider_;
  std::unique_ptr<Pgbouncer> pooler_;
};

TEST_P(InstancesTest, ThreeProcessesShareTheFleetAndOutliveOneKilledMidRefresh) {
  // m0 updates itself unattended and its update never ends: whoever takes its package turn holds
  // its package claim until killed. Every system-information request waits for the 3 s limit,
  // so a process always has refreshes under way.
  std::vector<std::unique_ptr<FakeSatellite>> satellites;
  auto db = database::SetupDatabase(true, Url());
  ASSERT_TRUE(db) << db.error().Text();
  for (int i = 0; i < servers; ++i) {
    // Satellites differ by address: one server per communication host.
    auto satellite = FakeSatellite::Start("127.0.0." + std::to_string(i + 1));
    ASSERT_TRUE(satellite) << satellite.error().Text();
    (*satellite)->On("SYSINFO LIST V3", Reply::Silence());
    (*satellite)->On("SYSINFO LIST V2", Reply::Silence());
    (*satellite)->On("PKGS LIST V2", Reply::Json(200, "OK", packageList(i == 0 ? 1 : 0)));
    (*satellite)->On("PKGS UPDATE V2", Reply::Silence());
    const std::string id = "m" + std::to_string(i);
    ASSERT_TRUE(database::CreateServerShell(*db->map, id, (*satellite)->Host(),
                                            static_cast<uint16_t>((*satellite)->Port()),
                                            "token-" + id, "hoster"));
    satellites.push_back(std::move(*satellite));
  }
  ASSERT_TRUE(db->map->Exec(
      "update servers set auto_update = (machine_id = 'm0'), hostname = 'host-' || machine_id"));

  std::vector<std::unique_ptr<ServerProcess>> processes;
  for (int i = 0; i < 3; ++i) {
    processes.push_back(std::make_unique<ServerProcess>(Env(testing::FreePort())));
  }
  for (auto& p : processes)
    ASSERT_TRUE(p->WaitFor("msg=\"Sharing background jobs\"")) << p->Output();

  // The process that holds m0's update is the one to kill.
  ASSERT_TRUE(waitUntil([&] {
    return db->map->SelectInt("select status from servers where machine_id = 'm0'").value_or(0) ==
           2;
  })) << processes[0]->Output();
  auto holder = db->map->SelectInt(
      "select i.pid from server_jobs j join job_instances i on i.id = j.claimed_by "
      "where j.job = 'packages' and j.server_id = 'm0'");
  ASSERT_TRUE(holder) << holder.error().Text();
  std::size_t victim = processes.size();
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (processes[i]->Pid() == *holder) victim = i;
  }
  ASSERT_LT(victim, processes.size()) << "no process holds m0's package turn";

  std::vector<std::size_t> before;
  for (auto& s : satellites) before.push_back(countLine(*s, "SYSINFO LIST V3"));
  const auto killed = std::chrono::steady_clock::now();
  processes[victim]->Kill();

  // The claim is not taken from the dead process before its limit.
  EXPECT_EQ(
      db->map
          ->SelectInt("select count(*) from servers where machine_id = 'm0' and status <> 2 and "
                      "clock_timestamp() < status_since + make_interval(secs => $1)",
                      staleAfterSeconds)
          .value_or(-1),
      0);

  // Every server is refreshed again by the two that are left.
  for (int i = 0; i < servers; ++i) {
    EXPECT_TRUE(waitUntil([&] { return countLine(*satellites[i], "SYSINFO LIST V3") > before[i]; }))
        << "m" << i;
  }
  // And m0's package operation is released once its limit passed.
  EXPECT_TRUE(waitUntil([&] {
    return db->map->SelectInt("select status from servers where machine_id = 'm0'").value_or(-1) ==
           0;
  }));
  bool released = false;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (i == victim) continue;
    released |= processes[i]->Output().find("Released package claims past their time limit") !=
                std::string::npos;
  }
  EXPECT_TRUE(released);

  // Once per period across the processes: three processes each refreshing every server every
  // period would ask three times as often. A turn the kill cut short is taken again at once.
  std::this_thread::sleep_until(killed + 3 * period);
  const auto elapsed = std::chrono::steady_clock::now() - killed;
  const auto periods = static_cast<std::size_t>(elapsed / period);
  for (int i = 0; i < servers; ++i) {
    const std::size_t turns = countLine(*satellites[i], "SYSINFO LIST V3") - before[i];
    EXPECT_GE(turns, 1u) << "m" << i;
    EXPECT_LE(turns, periods + 2) << "m" << i;
  }
  for (int i = 1; i < servers; ++i) {
    const std::size_t lists = countLine(*satellites[i], "PKGS LIST V2");
    EXPECT_GE(lists, 1u) << "m" << i;
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (i != victim) {
      EXPECT_FALSE(processes[i]->Exited()) << processes[i]->Output();
    }
  }
  if (pooler_) {
    // The pool's statements went through pgbouncer, LISTEN and the migration beside it.
    EXPECT_NE(pooler_->Output().find("login attempt"), std::string::npos) << pooler_->Output();
    EXPECT_EQ(pooler_->Output().find("ERROR"), std::string::npos) << pooler_->Output();
  }
}

// A browser's stream on a raw socket: everything it received until `text` came or 60 s passed.
std::string readStreamUntil(int fd, const std::string& text) {
  std::string received;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (received.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

int openStream(int port, const std::string& path, const std::string& authorization) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fd;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: console.test\r\n" +
                              "Authorization: " + authorization +
                              "\r\nAccept: text/event-stream\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

http::ClientResponse call(int port, const std::string& method, const std::string& path,
                          const std::string& authorization, const std::string& body = "") {
  http::ClientRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.timeout = 10s;
  if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
  if (!body.empty()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
  }
  auto answer = http::Do(request);
  EXPECT_TRUE(answer) << answer.error().Text();
  return answer.value_or(http::ClientResponse{});
}

// The browser reaches one instance, the phone another; the console's server list, cached by
// one instance, follows what another one writes.
TEST_P(InstancesTest, PairingAndTheServerListWorkWhicheverInstanceIsReached) {
  provider_.AddActiveToken("operator-token");
  const std::string bearer = "Bearer operator-token";
  auto db = database::SetupDatabase(true, Url());
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE(database::CreateServerShell(*db->map, "m1", "127.0.0.1", 1, "token-m1", "hoster"));
  const int browserPort = testing::FreePort();
  const int phonePort = testing::FreePort();
  ServerProcess browserSide(Env(browserPort));
  ServerProcess phoneSide(Env(phonePort));
  for (auto* p : {&browserSide, &phoneSide}) {
    ASSERT_TRUE(p->WaitFor("msg=\"Sharing background jobs\"")) << p->Output();
  }

  const int fd = openStream(browserPort, "/api/streaming/navari/login", bearer);
  const std::string shown = readStreamUntil(fd, "token=");
  const auto at = shown.find("token=");
  ASSERT_NE(at, std::string::npos) << shown;
  const std::string token = shown.substr(at + 6, 48);
  const std::string device = "fcm-device-1:APA91b" + std::string(140, 'x');
  auto activated = call(phonePort, "POST", "/api/navari/login?token=" + token, "",
                        R"({"token":")" + device + R"(","deviceName":"Anna's Pixel"})");
  EXPECT_EQ(activated.status, 204) << activated.body;
  EXPECT_NE(readStreamUntil(fd, "Anna's Pixel").find("data: Anna's Pixel"), std::string::npos);
  ::close(fd);

  // The list is kept by the browser's instance; a change through the other one shows at once.
  auto before = call(browserPort, "GET", "/api/management/server", bearer);
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_EQ(before.body.find("renamed-by-the-other"), std::string::npos);
  auto renamed = call(phonePort, "PUT", "/api/management/server/m1", bearer,
                      R"({"serverName":"renamed-by-the-other","billingPeriod":1,"cost":2})");
  ASSERT_LT(renamed.status, 300) << renamed.body;
  EXPECT_TRUE(waitUntil([&] {
    return call(browserPort, "GET", "/api/management/server", bearer)
               .body.find("renamed-by-the-other") != std::string::npos;
  }));
}

INSTANTIATE_TEST_SUITE_P(Connections, InstancesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pgbouncer" : "Direct"; });

}  // namespace
}  // namespace skyvane
