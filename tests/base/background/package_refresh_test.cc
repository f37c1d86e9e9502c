/*
 * Runs package refreshes against scripted satellites, a local SMTP server and a real database. A
 * refresh fetches a server's package list and sends push and mail notices when the count of
 * pending updates grows. Servers with automatic updates get an update on every refresh, with its
 * outcome reported. Servers whose package operation is still claimed are skipped, and unreachable
 * ones are marked offline. The fixture sends logging at Debug into a buffer so tests can read log
 * lines and check that passwords never appear; addServer stores a server pointing at a given
 * satellite, and notices bundles what each refresh needs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/background/packages.h"
#include "base/logging/logging.h"
#include "tests/support/fake_satellite.h"
#include "tests/support/log_capture.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/smtp_server.h"
#include "tests/support/test_deps.h"

namespace skyvane::background {
namespace {

using skyvane::testing::FakeSatellite;
using skyvane::testing::Reply;
using skyvane::testing::SmtpServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Checked never to appear in the log.
constexpr const char* kMailPassword = "Mail-Pass-7781";

// A package list with `updates` pending updates among a few installed packages.
nlohmann::json packageList(int updates) {
  nlohmann::json list = nlohmann::json::array();
  // Three installed packages without updates, which the mail must not list.
  for (int i = 0; i < 3; ++i) {
    list.push_back({{"name", "base-" + std::to_string(i)},
                    {"installedVersion", "1.0"},
                    {"mostRecentVersion", "1.0"},
                    {"hasUpdate", false},
                    {"isAutoInstalled", false},
                    {"isInstalled", true}});
  }
  for (int i = 0; i < updates; ++i) {
    // Names and versions hold <, > and & so escaping can be checked: lib<0> must appear in the
    // mail as lib&lt;0&gt;.
    list.push_back({{"name", "lib<" + std::to_string(i) + ">"},
                    {"installedVersion", "1.0"},
                    {"mostRecentVersion", "2.0&1"},
                    {"hasUpdate", true},
                    {"isAutoInstalled", false},
                    {"isInstalled", true}});
  }
  return list;
}

class PackageRefreshTest : public skyvane::testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    app_ = std::make_unique<skyvane::testing::TestDeps>(Url());
    ASSERT_TRUE(app_->Ok());
    logging::SetupLogging(
        logging::Options{.level = logging::Level::Debug, .out = &out_, .alerts = {}});
  }
  // Logging goes back to defaults before the app is destroyed, since out_ and log_ die with the
  // fixture.
  void TearDown() override {
    logging::SetupLogging(logging::Options{});
    app_.reset();
    PgTest::TearDown();
  }

  database::Server addServer(const std::string& id, const FakeSatellite* satellite, bool autoUpdate,
                             std::string hostname = "") {
    database::Server s;
    s.machineId = id;
    s.hoster = "hetzner";
    s.communicationHost = satellite ? satellite->Host() : "127.0.0.1";
    s.communicationPort = static_cast<uint16_t>(satellite ? satellite->Port() : 1);
    s.communicationToken = "token-" + id;
    s.hostname = hostname.empty() ? "host-" + id : hostname;
    s.autoUpdate = autoUpdate;
    s.isOnline = false;
    EXPECT_TRUE(app_->Db().Insert(s));
    return s;
  }

  PackageNotices notices(mailer::Options mail) {
    return PackageNotices{.db = app_->Db(),
                          .satellite = app_->Satellite(),
                          .notifier = app_->notifier,
                          .mail = std::move(mail)};
  }

  // Mail settings for the test SMTP server with its CA file and short timeouts, so a silent server
  // fails within seconds.
  static mailer::Options mailTo(const SmtpServer& smtp) {
    mailer::Options o;
    o.smtp = config::Mailer{.server = "127.0.0.1",
                            .port = smtp.Port(),
                            .user = "mailer",
                            .password = kMailPassword,
                            .from = "skyvane@example.test",
                            .to = "ops@example.test"};
    o.serverUrl = "https://console.example.test";
    o.caFile = smtp.CaFile();
    o.connectTimeout = std::chrono::seconds(2);
    o.timeout = std::chrono::seconds(3);
    return o;
  }

  // Notices as "kind:serverId" strings, so whole sequences can be compared at once.
  std::vector<std::string> sentKinds() {
    std::vector<std::string> kinds;
    for (const auto& m : app_->notifier.Messages()) kinds.push_back(m.kind + ":" + m.serverId);
    return kinds;
  }

  std::unique_ptr<skyvane::testing::TestDeps> app_;
  skyvane::testing::LockedBuffer log_;
  // Declared after log_ because it is built on log_'s address; reordering would hand it an
  // unconstructed buffer.
  std::ostream out_{&log_};
};

// Pending counts 2, 4, 4: the first two grow, the third does not, so exactly two notices and two
// mails result.
TEST_F(PackageRefreshTest, NotifiesByMailAndPushOnceWhenPendingUpdatesGrow) {
  auto satellite = FakeSatellite::Start();
  ASSERT_TRUE(satellite);
  SmtpServer smtp({.user = "mailer", .password = kMailPassword});
  ASSERT_TRUE(smtp.Ok());
  const auto server = addServer("m1", satellite->get(), false, "<i>web</i>");
  const auto n = notices(mailTo(smtp));

  (*satellite)->Next(Reply::Json(200, "OK", packageList(2)));
  RefreshServerPackages(n, server);
  (*satellite)->Next(Reply::Json(200, "OK", packageList(4)));
  RefreshServerPackages(n, server);
  (*satellite)->Next(Reply::Json(200, "OK", packageList(4)));
  RefreshServerPackages(n, server);

  const auto messages = app_->notifier.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].kind, "updates");
  EXPECT_EQ(messages[0].updateCount, 2);
  EXPECT_EQ(messages[1].updateCount, 4);

  const auto mails = smtp.WaitForMails(2);
  ASSERT_EQ(mails.size(), 2u);
  // The second mail, sent for 4 updates, must list all four escaped and none of the packages
  // without updates.
  const std::string body = skyvane::testing::DecodedBody(mails[1]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_THAT(body, HasSubstr("<td>lib&lt;" + std::to_string(i) +
                                "&gt;</td><td>1.0</td><td>2.0&amp;1</td>"));
  }
  EXPECT_THAT(body, Not(HasSubstr("base-0")));
  EXPECT_THAT(body, HasSubstr("&lt;i&gt;web&lt;/i&gt;"));
  EXPECT_THAT(body, Not(HasSubstr("<i>web")));
  // The hostname is escaped in the HTML body but appears raw in the subject.
  EXPECT_EQ(skyvane::testing::MailHeader(mails[1], "Subject"),
            "Pending updates for server <i>web</i>");
  EXPECT_THAT(log_.Text(), HasSubstr("Packages with updates for server"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr(kMailPassword)));

  // A successful fetch set the server, stored offline, to online.
  auto online = app_->Db().Get<database::Server>(std::string("m1"));
  ASSERT_TRUE(online && *online);
  EXPECT_TRUE((*online)->isOnline);
}

// Whatever way the mail fails, both servers still get their push, the failure is logged without
// any password, and no mail is delivered.
TEST_F(PackageRefreshTest, FailedMailsStillSendThePushAndTheRefreshGoesOnWithTheOtherServers) {
  struct Case {
    std::string name;
    std::string mode;
    std::function<void(mailer::Options&)> change;
    std::string logged;
  };
  const Case cases[] = {
      {"STARTTLS refused", "no-starttls", {}, "Failed to send message"},
      {"login rejected", "normal", [](mailer::Options& o) { o.smtp.password = "Wrong-9931"; },
       "Failed to send message"},
      {"server silent", "silent", {}, "Failed to send message"},
      {"port out of range", "normal", [](mailer::Options& o) { o.smtp.port = 70000; },
       "Failed to create client"},
      {"no mail settings", "normal", [](mailer::Options& o) { o.smtp = config::Mailer{}; },
       "Failed to create client"},
  };
  auto one = FakeSatellite::Start();
  auto two = FakeSatellite::Start("::1");  // communication hosts are unique
  ASSERT_TRUE(one && two);
  addServer("a", one->get(), false);
  addServer("b", two->get(), false);
  int updates = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer smtp({.user = "mailer", .password = kMailPassword, .mode = c.mode});
    ASSERT_TRUE(smtp.Ok());
    mailer::Options mail = mailTo(smtp);
    if (c.change) c.change(mail);
    ++updates;  // the count grows every round, so every round notifies
    (*one)->Next(Reply::Json(200, "OK", packageList(updates)));
    (*two)->Next(Reply::Json(200, "OK", packageList(updates)));
    // Notices accumulate across cases, so each case checks only its own two.
    const std::size_t before = app_->notifier.Messages().size();

    // Two workers so both servers refresh in this round; Wait returns once they are done.
    PackageRefresh refresh(notices(mail), {.parallelism = 2});
    refresh.RefreshAll();
    refresh.Wait();

    const auto messages = app_->notifier.Messages();
    ASSERT_EQ(messages.size(), before + 2);
    const std::string log = log_.Text();
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, HasSubstr("Failed to send notification email"));
    EXPECT_THAT(log, Not(HasSubstr(kMailPassword)));
    EXPECT_THAT(log, Not(HasSubstr("Wrong-9931")));
    EXPECT_TRUE(smtp.Mails().empty());
    // Cleared so each case's log checks see only its own lines.
    log_.str("");
  }
}

TEST_F(PackageRefreshTest, UnattendedUpdatesRunEveryTimeAndReportTheirOutcome) {
  auto satellite = FakeSatellite::Start();
  ASSERT_TRUE(satellite);
  const auto server = addServer("auto", satellite->get(), true);
  const auto n = notices(mailer::Options{});
  // Counts update requests among everything the satellite has received.
  auto updateRequests = [&] {
    int count = 0;
    for (const auto& r : (*satellite)->Requests()) count += r.requestLine == "PKGS UPDATE V2";
    return count;
  };
  (*satellite)
      ->On("PKGS UPDATE V2", Reply::Stream({R"({"timestamp":"2026-01-01T00:00:00Z",)"
                                            R"("message":"upgraded"})"}));
  (*satellite)->On("PKGS LIST V2", Reply::Json(200, "OK", packageList(0)));

  // Nothing pending: updated anyway, and no success notice.
  RefreshServerPackages(n, server);
  // One update although nothing was pending.
  EXPECT_EQ(updateRequests(), 1);
  EXPECT_TRUE(app_->notifier.Messages().empty());

  // The count grew at the fetch: updated, and the phones hear of the success.
  (*satellite)->Next(Reply::Json(200, "OK", packageList(3)));
  RefreshServerPackages(n, server);
  EXPECT_EQ(updateRequests(), 2);
  // Only the success notice, for this one server.
  EXPECT_EQ(sentKinds(), std::vector<std::string>{"updateSuccess:auto"});

  // The update's stream breaks off before its end line (the satellite crashed): a failure,
  // although the count grew again, with the lines that came kept in the operation log.
  (*satellite)
      ->On("PKGS UPDATE V2", Reply::Raw("202 STREAM\n\n\n203 STREAMING\n\n"
                                        R"({"timestamp":"2026-01-01T00:00:00Z",)"
                                        R"("message":"half way"})"
                                        "\n"));
  (*satellite)->Next(Reply::Json(200, "OK", packageList(5)));
  RefreshServerPackages(n, server);
  EXPECT_EQ(sentKinds(), (std::vector<std::string>{"updateSuccess:auto", "updateFailure:auto"}));
  // The one line that arrived before the break is stored.
  EXPECT_EQ(app_->Db().SelectInt("select count(*) from log_entries where message = 'half way'"), 1);

  // A failing update: the failure notice, and its own failure logged.
  (*satellite)->On("PKGS UPDATE V2", Reply::Plain(500, "ERROR"));
  // The push itself now fails: that failure is logged, and with no mail settings nothing about
  // mail is logged.
  app_->notifier.FailWith(Error("push down"));
  RefreshServerPackages(n, server);
  EXPECT_EQ(sentKinds(), (std::vector<std::string>{"updateSuccess:auto", "updateFailure:auto",
                                                   "updateFailure:auto"}));
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to update packages"));
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to notify update failure"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Failed to send notification email")));
}

// A recent claim blocks both the single and the full refresh without touching status; a claim
// three hours old lapses, and the refresh then lists and updates.
TEST_F(PackageRefreshTest, ServersWithAPackageOperationRunningAreSkipped) {
  auto satellite = FakeSatellite::Start();
  ASSERT_TRUE(satellite);
  const auto autoServer = addServer("auto", satellite->get(), true);
  (*satellite)->On("PKGS LIST V2", Reply::Json(200, "OK", packageList(1)));
  (*satellite)->On("PKGS UPDATE V2", Reply::Stream({}));
  const auto n = notices(mailer::Options{});

  // Claimed a moment ago: the refresh leaves the server alone, the enrolment refresh and the
  // hourly job alike, and the operation's status stays.
  ASSERT_TRUE(app_->Db().Exec("update servers set status = 1, status_since = now()"));
  RefreshServerPackages(n, autoServer);
  PackageRefresh refresh(n, {.parallelism = 2});
  refresh.RefreshAll();
  refresh.Wait();
  EXPECT_TRUE((*satellite)->Requests().empty());
  EXPECT_THAT(log_.Text(), HasSubstr("Package operation running, refresh skipped"));
  // The skipped refresh left the other operation's status as it was.
  EXPECT_EQ(app_->Db().SelectInt("select status from servers"), 1);

  // A claim older than the operation bound lapses: refreshed and updated again.
  ASSERT_TRUE(app_->Db().Exec("update servers set status_since = now() - interval '3 hours'"));
  RefreshServerPackages(n, autoServer);
  ASSERT_EQ((*satellite)->Requests().size(), 3u);
  EXPECT_EQ((*satellite)->Requests()[1].requestLine, "PKGS UPDATE V2");
  EXPECT_EQ(app_->Db().SelectInt("select status from servers"), 0);
}

// A fleet enrolling together queues a first refresh per server, each possibly a long unattended
// update: package work an operator starts meanwhile runs beside them, not behind them.
TEST_F(PackageRefreshTest, OperatorsWorkDoesNotWaitBehindFirstRefreshes) {
  auto satellite = FakeSatellite::Start();
  ASSERT_TRUE(satellite);
  (*satellite)->On("PKGS LIST V2", Reply::Silence());  // answers only after the exchange limit
  const auto enrolled = addServer("enrolled", satellite->get(), false);
  // One slot each for ordinary, operator and first-refresh work, so operator work can only run
  // while the first refresh hangs if it does not share that refresh's slot.
  PackageRefresh refresh(notices(mailer::Options{}),
                         {.parallelism = 1, .operations = 1, .firstRefreshes = 1});
  refresh.RefreshEnrolled(enrolled);
  // Polls for up to two seconds (200 × 10 ms) until the first refresh's list request has reached
  // the satellite, so it is surely under way.
  for (int i = 0; i < 200 && (*satellite)->Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE((*satellite)->Requests().empty());

  std::promise<std::string> ran;
  // The operator's work records the log as it stood at the moment it ran.
  ASSERT_TRUE(refresh.Start([&](std::stop_token) { ran.set_value(log_.Text()); }));
  auto logAtStart = ran.get_future();
  ASSERT_EQ(logAtStart.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THAT(logAtStart.get(), Not(HasSubstr("Failed to fetch packages")))
      << "the operator's work ran only once the first refresh had given up";
  // Wait lets the silent first refresh end with its fetch failure.
  refresh.Wait();
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to fetch packages"));
}

TEST_F(PackageRefreshTest, AnUnreachableServerEndsItsRefreshWithAWarning) {
  const auto server = addServer("gone", nullptr, false);
  // Set online so the refresh can be seen clearing the flag.
  ASSERT_TRUE(app_->Db().Exec("update servers set is_online = true where machine_id = 'gone'"));
  RefreshServerPackages(notices(mailer::Options{}), server);
  EXPECT_THAT(log_.Text(), HasSubstr("Failed to fetch packages"));
  // An unreachable server gets no notice.
  EXPECT_TRUE(app_->notifier.Messages().empty());
  auto stored = app_->Db().Get<database::Server>(std::string("gone"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_FALSE((*stored)->isOnline);
}

}  // namespace
}  // namespace skyvane::background
