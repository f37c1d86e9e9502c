// Package operations against a scripted satellite and a real database: the status while they
// run and after, the operation log line by line, the fetch that follows, and satellites that
// misbehave mid-stream.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/database/log.h"
#include "base/database/migrate.h"
#include "base/database/packages.h"
#include "base/database/servers.h"
#include "base/protocol/log_stream.h"
#include "base/protocol/packages.h"
#include "lib/json/json.h"
#include "tests/base/database/servers_fixture.h"
#include "tests/support/fake_satellite.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;
using database::Server;

std::string line(std::string_view time, std::string_view message) {
  return nlohmann::json{{"timestamp", time}, {"message", message}}.dump();
}

nlohmann::json packageList() {
  return nlohmann::json::array({{{"name", "nginx"},
                                 {"installedVersion", "1.22"},
                                 {"mostRecentVersion", "1.22"},
                                 {"hasUpdate", false},
                                 {"isAutoInstalled", false},
                                 {"isInstalled", true}},
                                {{"name", "curl"},
                                 {"installedVersion", "7.88"},
                                 {"mostRecentVersion", "7.89"},
                                 {"hasUpdate", true},
                                 {"isAutoInstalled", false},
                                 {"isInstalled", true}}});
}

class PackageOperationsTest : public ServerDbTest {
 protected:
  void SetUp() override {
    ServerDbTest::SetUp();
    if (HasFatalFailure()) return;
    auto fake = FakeSatellite::Start();
    ASSERT_TRUE(fake) << fake.error().Text();
    fake_ = std::move(*fake);
    ASSERT_TRUE(database::CreateServerShell(Db(), "m1", fake_->Host(), fake_->Port(), "tok", "h"));
    Sql("update servers set hostname = 'web-1', is_online = true");
    server.machineId = "m1";
    server.hostname = "web-1";
    server.communicationHost = fake_->Host();
    server.communicationPort = fake_->Port();
    server.communicationToken = "tok";
    fake_->On("PKGS LIST V2", Reply::Json(200, "OK", packageList()));
  }
  void TearDown() override {
    if (fake_) fake_->Stop();
    ServerDbTest::TearDown();
  }

  int64_t status() { return Count("select status from servers where machine_id = 'm1'"); }
  std::vector<std::string> messages() {
    auto logs = database::GetLogs(Db(), server, "", 0, 1000000);
    EXPECT_TRUE(logs) << logs.error().Text();
    std::vector<std::string> out;
    for (const auto& e : logs.value_or(std::vector<database::LogEntry>{})) out.push_back(e.message);
    return {out.rbegin(), out.rend()};  // oldest first
  }
  std::vector<std::string> requestLines() {
    std::vector<std::string> out;
    for (const auto& r : fake_->Requests()) out.push_back(r.requestLine);
    return out;
  }

  std::unique_ptr<FakeSatellite> fake_;
  Server server;
  protocol::Limits limits{.connectTimeout = 2s,
                          .exchangeTimeout = 3s,
                          .maxLineBytes = 64 * 1024,
                          .operationIdleTimeout = 700ms,
                          .operationTimeout = 4s,
                          .maxOperationLines = 50,
                          .maxOperationLogBytes = 8 * 1024};
};

TEST_F(PackageOperationsTest, InstallLogsEveryLineThenFetchesTheInventory) {
  fake_->On("PKGS ADD V2",
            Reply::Stream({line("2026-01-02T03:04:05Z", "Reading package lists"), "not json",
                           line("2026-01-02T03:04:07.5Z", "Setting up nginx")}));
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(protocol::InstallPackages(Db(), server, {"nginx", "curl"}, limits));

  EXPECT_EQ(requestLines(), (std::vector<std::string>{"PKGS ADD V2", "PKGS LIST V2"}));
  EXPECT_EQ(fake_->Requests()[0].payload, R"(["nginx","curl"])");
  EXPECT_EQ(fake_->Requests()[0].token, "tok");
  auto logs = database::GetLogs(Db(), server, "", 0, 100);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 3u);
  // Newest first: the undecodable line carries the control plane's clock and the decoder's text.
  EXPECT_GE((*logs)[0].timestamp, std::chrono::time_point_cast<std::chrono::microseconds>(before));
  EXPECT_NE((*logs)[0].message, "not json");
  EXPECT_FALSE((*logs)[0].message.empty());
  EXPECT_EQ((*logs)[1].message, "Setting up nginx");
  EXPECT_EQ((*logs)[2].message, "Reading package lists");
  EXPECT_EQ(json::Encode((*logs)[2].timestamp), R"("2026-01-02T03:04:05Z")");

  EXPECT_EQ(status(), 0);
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm1'"), 2);
  EXPECT_EQ(Count("select update_count from package_stats where server_id = 'm1'"), 1);
}

TEST_F(PackageOperationsTest, EachOperationSendsItsRequestUnderItsStatus) {
  struct Case {
    std::string line;
    int64_t status;
    std::function<Status()> run;
  };
  protocol::Limits shortLimits = limits;
  shortLimits.operationTimeout = 1500ms;
  const std::vector<Case> cases = {
      {"PKGS ADD V2", 1,
       [&] { return protocol::InstallPackages(Db(), server, {"a"}, shortLimits); }},
      {"PKGS UPDATE V2", 2, [&] { return protocol::UpdatePackages(Db(), server, shortLimits); }},
      {"PKGS REMOVE V2", 3,
       [&] { return protocol::RemovePackages(Db(), server, {"a"}, shortLimits); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A satellite whose lines keep coming in good time while the answer never ends.
    fake_->Next(Reply{
        .bytes = "202 STREAM\n\n\n203 STREAMING\n\n" + line("2026-01-02T03:04:05Z", "x") + "\n",
        .repeat = "203 STREAMING\n\n" + line("2026-01-02T03:04:05Z", "tick") + "\n",
        .repeatEvery = 100ms});
    Status result;
    std::jthread op([&] { result = c.run(); });
    int64_t seen = -1;
    for (int i = 0; i < 50 && seen != c.status; ++i) {
      std::this_thread::sleep_for(20ms);
      seen = status();
    }
    EXPECT_EQ(seen, c.status);
    op.join();
    // The trickle never ends: the operation's time bound does, with an error and idle status.
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(ErrorKind::TimedOut)) << result.error().Text();
    EXPECT_EQ(status(), 0);
    ASSERT_FALSE(fake_->Requests().empty());
    EXPECT_EQ(fake_->Requests().back().requestLine, c.line);
  }
}

TEST_F(PackageOperationsTest, MisbehavingSatelliteEndsTheOperationWithAnError) {
  const std::string head = "202 STREAM\n\n\n";
  auto block = [](std::string_view message) {
    return fmt::format("203 STREAMING\n\n{}\n", line("2026-01-02T03:04:05Z", message));
  };
  Reply silentAfterTwo = Reply::Raw(head + block("one") + block("two"));
  silentAfterTwo.hold = true;
  Reply floodOfMessages = Reply::Raw(head);
  floodOfMessages.repeat = block("again");
  Reply floodOfLongMessages = Reply::Raw(head);
  floodOfLongMessages.repeat = block(std::string(3000, 'x'));  // the third passes 8 KiB

  struct Case {
    std::string name;
    Reply reply;
    ErrorKind kind;
    std::size_t lines;        // stored in the log, the closing line included
    std::string closingLine;  // how the log's last line starts
  };
  const std::vector<Case> cases = {
      {"not a streaming answer", Reply::Plain(204, "OK"), ErrorKind::Protocol, 1,
       "Package operation failed: not a streaming response"},
      {"connection ends before the end line", Reply::Raw(head + block("one") + block("two")),
       ErrorKind::Protocol, 3, "Package operation failed: the connection to the satellite ended"},
      {"silent mid-stream", silentAfterTwo, ErrorKind::TimedOut, 3, "Package operation failed"},
      {"flood of other lines", Reply::Flood(head + block("first"), 200), ErrorKind::TimedOut, 2,
       "Package operation failed"},
      {"flood of messages", floodOfMessages, ErrorKind::TooLarge, 51,
       "Log cut: the satellite sent more than 50 log lines"},
      {"flood of long messages", floodOfLongMessages, ErrorKind::TooLarge, 3,
       "Log cut: the satellite sent more than 8192 bytes of log lines"},
      {"endless line", Reply::EndlessLine(head + block("first")), ErrorKind::TooLarge, 2,
       "Package operation failed: line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(database::ClearLogs(Db(), server));
    const std::size_t requestsBefore = fake_->Requests().size();
    fake_->Next(c.reply);
    const auto start = std::chrono::steady_clock::now();
    Status result = protocol::UpdatePackages(Db(), server, limits);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(c.kind)) << result.error().Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(status(), 0);
    // Newest first: the closing line tells the operator how the operation ended.
    auto logs = database::GetLogs(Db(), server, "", 0, 1000);
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), c.lines);
    EXPECT_EQ(logs->front().message.rfind(c.closingLine, 0), 0u) << logs->front().message;
    // No fetch after a failed operation.
    EXPECT_EQ(fake_->Requests().size(), requestsBefore + 1);
  }
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm1'"), 0);
}

TEST_F(PackageOperationsTest, OneOperationPerServerAndClaimsThatLapse) {
  auto first = protocol::PackageClaim::Take(Db(), server, database::PackageStatusUpdating, limits);
  ASSERT_TRUE(first) << first.error().Text();
  // A second operation is refused before anything reaches the satellite.
  Status second = protocol::InstallPackages(Db(), server, {"nginx"}, limits);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrorKind::Conflict)) << second.error().Text();
  EXPECT_TRUE(fake_->Requests().empty());
  EXPECT_EQ(status(), database::PackageStatusUpdating);
  first->Release();
  EXPECT_EQ(status(), 0);

  // A claim older than the operation bound was left by a process that died: the next
  // operation takes the server over, and the old holder cannot free the new claim.
  auto dead = protocol::PackageClaim::Take(Db(), server, database::PackageStatusRemoving, limits);
  ASSERT_TRUE(dead);
  Sql("update servers set status_since = status_since - interval '1 minute'");
  auto taker =
      protocol::PackageClaim::Take(Db(), server, database::PackageStatusInstalling, limits);
  ASSERT_TRUE(taker) << taker.error().Text();
  dead->Release();
  EXPECT_EQ(status(), database::PackageStatusInstalling);
  taker->Release();

  // A busy row from before claims had times (or whose release failed) lapses the same way.
  fake_->On("PKGS ADD V2", Reply::Stream({line("2026-01-02T03:04:05Z", "done")}));
  Sql("update servers set status = 2, status_since = now() - interval '1 minute'");
  ASSERT_TRUE(protocol::InstallPackages(Db(), server, {"nginx"}, limits));
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(Count("select count(*) from servers where status_since is not null"), 0);
}

TEST_F(PackageOperationsTest, LogLinesWaitForABusyPoolInsteadOfBeingDropped) {
  const std::string url =
      Url() + (Url().find('?') == std::string::npos ? "?" : "&") + "pool_max_conns=1";
  auto small = database::SetupDatabase(false, url, {.acquireTimeout = 200ms});
  ASSERT_TRUE(small) << small.error().Text();
  auto held = small->pool->Acquire();  // the only session, busy elsewhere
  ASSERT_TRUE(held);
  {
    protocol::LogStream log(*small->map, server);
    std::jthread satellite([&] {
      for (int i = 0; i < 300; ++i) {
        const std::string time = fmt::format("2026-01-02T03:{:02}:{:02}Z", i / 60, i % 60);
        ASSERT_TRUE(log.Lines().Send(line(time, fmt::format("line {}", i))));
      }
    });
    std::this_thread::sleep_for(1s);  // several batches find no session meanwhile
    held = std::unexpected(Error("given back"));
    satellite.join();
    log.Close();
    log.Wait();
  }
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 300u);
  EXPECT_EQ(stored.front(), "line 0");
  EXPECT_EQ(stored.back(), "line 299");
}

TEST_F(PackageOperationsTest, FailuresBeforeAndAfterTheStream) {
  EXPECT_FALSE(protocol::runInTransaction(Db(), server, 1, limits, nullptr));
  EXPECT_EQ(status(), 0);

  // The fetch after a good stream fails: that is the operation's error, and the status is idle.
  fake_->On("PKGS ADD V2", Reply::Stream({line("2026-01-02T03:04:05Z", "done")}));
  fake_->On("PKGS LIST V2", Reply::Plain(200, "OK", "{not json"));
  EXPECT_FALSE(protocol::InstallPackages(Db(), server, {"x"}, limits));
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(messages(), std::vector<std::string>{"done"});
}

TEST_F(PackageOperationsTest, FetchMarksAnUnreachableServerOfflineAndKeepsTheInventory) {
  ASSERT_TRUE(protocol::FetchPackages(Db(), server, limits));
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm1'"), 2);

  // An answer without a list leaves the inventory alone.
  fake_->On("PKGS LIST V2", Reply::CloseAtOnce());
  EXPECT_FALSE(protocol::FetchPackages(Db(), server, limits));
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm1'"), 2);
  EXPECT_EQ(Count("select count(*) from servers where is_online"), 1);

  Server unreachable = server;
  unreachable.communicationPort = RefusingPort();
  EXPECT_FALSE(protocol::FetchPackages(Db(), unreachable, limits));
  EXPECT_EQ(Count("select count(*) from servers where is_online"), 0);
  EXPECT_EQ(Count("select count(*) from packages where server_id = 'm1'"), 2);
}

}  // namespace
}  // namespace skyvane::testing
