#include "base/navari/firebase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/database/navari.h"
#include "base/logging/logging.h"
#include "tests/support/fake_push.h"
#include "tests/support/log_capture.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/test_deps.h"

namespace skyvane::navari {
namespace {

using pushsim::SendMode;
using std::chrono::milliseconds;
using std::chrono::seconds;

class FirebaseTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    deps_ = std::make_unique<testing::TestDeps>(Url());
    ASSERT_TRUE(deps_->Ok());
    logging::SetupLogging(
        logging::Options{.level = logging::Level::Debug, .out = &out_, .alerts = {}});
    deps_->config.push.credentialsFile = push_.CredentialsFile();
    deps_->config.push.apiUrl = push_.ApiUrl();
  }
  void TearDown() override {
    logging::SetupLogging(logging::Options{});
    deps_.reset();
    PgTest::TearDown();
  }

  std::unique_ptr<FirebaseNotifier> Notifier(FirebaseOptions options = {}) {
    auto account = ReadServiceAccount(push_.CredentialsFile());
    EXPECT_TRUE(account) << account.error().Text();
    options.apiUrl = push_.ApiUrl();
    return std::make_unique<FirebaseNotifier>(deps_->Db(), std::move(*account), options);
  }

  void AddDevice(const std::string& token, std::optional<std::string> name) {
    auto done = deps_->Db().Exec("insert into navari_token (token, device_name) values ($1, $2)",
                                 token, name);
    ASSERT_TRUE(done) << done.error().Text();
  }

  database::Server AddServer() {
    database::Server s;
    s.machineId = "m-1";
    s.hostname = "web-01";
    s.communicationHost = "web-01.test";
    s.communicationToken = "comm";
    EXPECT_TRUE(deps_->Db().Insert(s));
    return s;
  }

  // Every line logged so far must be free of the key and of access tokens.
  void ExpectNoSecretsLogged() {
    const std::string text = log_.Text();
    EXPECT_EQ(text.find("ya29."), std::string::npos) << text;
    // A line from the middle of the key's Base64 body.
    const std::string& pem = push_.PrivateKeyPem();
    const auto line = pem.substr(pem.find('\n', pem.find('\n') + 1) + 1, 40);
    EXPECT_EQ(text.find(line), std::string::npos);
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
  }

  testing::FakePush push_;
  std::unique_ptr<testing::TestDeps> deps_;
  testing::LockedBuffer log_;
  std::ostream out_{&log_};
};

TEST_F(FirebaseTest, SendsOneDataOnlyMessageToEachActivatedDeviceWithOneSignedGrant) {
  AddDevice("phone-a", "Pixel 8");
  AddDevice("abandoned-pairing", std::nullopt);
  AddDevice("upgraded-pending", "");
  const database::Server server = AddServer();
  auto notifier = Notifier();

  ASSERT_TRUE(notifier->NotifyUpdates(server, 3));
  database::AlertEntry alert{.timestamp = record::Time(std::chrono::seconds(1'700'000'000)),
                             .measurement = "cpu",
                             .value = 93.5f,
                             .serverId = "m-1",
                             .severity = "critical",
                             .identifier = std::nullopt};
  ASSERT_TRUE(notifier->NotifyAlert(alert));

  const auto messages = push_.Service().Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.token, "phone-a");
    EXPECT_EQ(m.project, "skyvane-test");
    EXPECT_TRUE(m.dataOnly);
  }
  EXPECT_EQ(messages[0].data.at("updateCount"), "3");
  EXPECT_EQ(messages[1].data.at("alertValue"), "93.500000");
  EXPECT_EQ(messages[1].data.at("server"), "web-01");
  // The access token was obtained once, by a correctly signed assertion, and reused.
  EXPECT_EQ(push_.Service().TokenRequests(), 1);
  EXPECT_EQ(push_.Service().RejectedAssertions(), 0);
  EXPECT_NE(log_.Text().find("Successfully sent message"), std::string::npos);
  EXPECT_NE(log_.Text().find(R"(\"successCount\":1)"), std::string::npos) << log_.Text();
  ExpectNoSecretsLogged();
}

TEST_F(FirebaseTest, AnAlertOfAnUnknownServerSendsNothing) {
  AddDevice("phone-a", "Pixel 8");
  database::AlertEntry alert;
  alert.measurement = "ram";
  alert.serverId = "gone";
  alert.severity = "warning";
  EXPECT_FALSE(Notifier()->NotifyAlert(alert));
  EXPECT_EQ(push_.Service().SendRequests(), 0);
}

TEST_F(FirebaseTest, MoreThanOneBatchOfDevicesAllGetTheMessage) {
  auto insert = deps_->Db().Exec(
      "insert into navari_token (token, device_name) "
      "select 'phone-' || i, 'Phone ' || i from generate_series(1, 501) i");
  ASSERT_TRUE(insert) << insert.error().Text();
  FirebaseOptions options;
  options.senders = 8;
  ASSERT_TRUE(Notifier(options)->NotifyUpdateSuccess(AddServer()));

  EXPECT_EQ(push_.Service().Messages().size(), 501u);
  std::size_t batches = 0;
  for (auto at = log_.Text().find("Successfully sent message"); at != std::string::npos;
       at = log_.Text().find("Successfully sent message", at + 1)) {
    ++batches;
  }
  EXPECT_EQ(batches, 2u);
  EXPECT_NE(log_.Text().find(R"(\"successCount\":500)"), std::string::npos);
  EXPECT_NE(log_.Text().find(R"(\"successCount\":1})"), std::string::npos);
}

// An uninstalled app's token is unpaired: it is no credential any more and gets no later notice.
TEST_F(FirebaseTest, ADeviceWhoseRegistrationIsGoneIsCountedAndUnpaired) {
  AddDevice("phone-a", "Pixel 8");
  AddDevice("uninstalled", "Old phone");
  push_.Service().Unregister("uninstalled");
  const database::Server server = AddServer();
  auto notifier = Notifier();
  ASSERT_TRUE(notifier->NotifyUpdateFailure(server));
  EXPECT_EQ(push_.Service().Messages().size(), 1u);
  EXPECT_NE(log_.Text().find(R"(\"failureCount\":1)"), std::string::npos) << log_.Text();
  EXPECT_NE(log_.Text().find("UNREGISTERED"), std::string::npos);

  auto active = database::GetActiveTokens(deps_->Db());
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, std::vector<std::string>{"phone-a"});
  const int sends = push_.Service().SendRequests();
  ASSERT_TRUE(notifier->NotifyUpdateSuccess(server));
  EXPECT_EQ(push_.Service().SendRequests(), sends + 1);
  EXPECT_EQ(log_.Text().find("uninstalled"), std::string::npos) << "a token was logged";
}

// A 404 without the service's UNREGISTERED code (a wrong project or address) says nothing about
// the devices: they all stay paired.
TEST_F(FirebaseTest, ANotFoundWithoutTheUnregisteredCodeUnpairsNobody) {
  AddDevice("phone-a", "Pixel 8");
  AddDevice("phone-b", "Pixel 9");
  push_.Service().SetSendMode(SendMode::NotFound);
  EXPECT_TRUE(Notifier()->NotifyUpdates(AddServer(), 1));
  auto active = database::GetActiveTokens(deps_->Db());
  ASSERT_TRUE(active);
  EXPECT_EQ(active->size(), 2u);
}

TEST_F(FirebaseTest, NoPairedDeviceIsNoFailure) {
  AddDevice("abandoned-pairing", std::nullopt);
  EXPECT_TRUE(Notifier()->NotifyUpdates(AddServer(), 1));
  EXPECT_EQ(push_.Service().TokenRequests(), 0);
  EXPECT_EQ(push_.Service().SendRequests(), 0);
  EXPECT_EQ(log_.Text().find("level=ERROR"), std::string::npos) << log_.Text();
}

TEST_F(FirebaseTest, AFailingPushServiceCostsAnErrorAndNoMoreThanTheCallBudget) {
  AddDevice("phone-a", "Pixel 8");
  AddDevice("phone-b", "Pixel 9");
  const database::Server server = AddServer();
  FirebaseOptions options;
  options.messageTimeout = milliseconds(300);
  options.callBudget = seconds(1);
  auto notifier = Notifier(options);

  for (SendMode mode : {SendMode::Refuse, SendMode::Garbage, SendMode::Hang}) {
    push_.Service().SetSendMode(mode);
    const auto started = std::chrono::steady_clock::now();
    auto sent = notifier->NotifyUpdates(server, 2);
    // Generous against a loaded machine; a send without a time limit would hang here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
    ASSERT_FALSE(sent) << static_cast<int>(mode);
    EXPECT_TRUE(sent.error().Is(ErrorKind::Unavailable));
  }
  push_.Service().SetSendMode(SendMode::Deliver);
  EXPECT_TRUE(notifier->NotifyUpdates(server, 2));
  ExpectNoSecretsLogged();
}

TEST_F(FirebaseTest, ATokenEndpointThatRejectsTheKeyFailsTheSendWithoutLeakingIt) {
  AddDevice("phone-a", "Pixel 8");
  // A document with another key than the one the token endpoint checks against.
  auto otherKey = pushsim::NewRsaKeyPem();
  ASSERT_TRUE(otherKey);
  auto account = ParseServiceAccount(pushsim::ServiceAccountDocument(
      "skyvane-test", "push@skyvane-test.invalid", push_.ApiUrl() + "/token", *otherKey));
  ASSERT_TRUE(account) << account.error().Text();
  FirebaseOptions options;
  options.apiUrl = push_.ApiUrl();
  FirebaseNotifier notifier(deps_->Db(), std::move(*account), options);

  const database::Server server = AddServer();
  auto sent = notifier.NotifyUpdates(server, 1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(push_.Service().RejectedAssertions(), 1);
  EXPECT_EQ(push_.Service().SendRequests(), 0);
  EXPECT_EQ(sent.error().Text().find(otherKey->substr(40, 40)), std::string::npos);
  // Callers right after are told at once instead of queueing for another exchange.
  EXPECT_FALSE(notifier.NotifyUpdates(server, 1));
  EXPECT_EQ(push_.Service().TokenRequests(), 1);
}

TEST_F(FirebaseTest, SetupRefusesMissingOrUnusableCredentials) {
  const std::string dir = ::testing::TempDir();
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + name) << text;
    return dir + name;
  };
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"unset", ""},
      {"missing file", dir + "no-such-service-account.json"},
      {"not JSON", write("sa-garbage.json", "{")},
      {"wrong type", write("sa-user.json", R"({"type":"authorized_user"})")},
      {"no key", write("sa-nokey.json", R"({"type":"service_account","project_id":"p",)"
                                        R"("client_email":"e","token_uri":"http://t"})")},
      {"bad key",
       write(
           "sa-badkey.json",
           R"({"type":"service_account","project_id":"p","client_email":"e",)"
           R"("token_uri":"http://t","private_key":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"})")},
  };
  for (const auto& c : cases) {
    deps_->config.push.credentialsFile = c.path;
    EXPECT_FALSE(SetupFirebase(deps_->config, deps_->Db())) << c.name;
  }
  deps_->config.push.credentialsFile = push_.CredentialsFile();
  EXPECT_TRUE(SetupFirebase(deps_->config, deps_->Db()));
}

}  // namespace
}  // namespace skyvane::navari
