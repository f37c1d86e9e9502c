/*
 * Tests NotifyPackageStatus, which mails an HTML table of a server's pending package updates over
 * SMTP with STARTTLS and login, against a local test SMTP server. MailerTest sends log output to a
 * buffer at Debug level with no alerts, so each test can check what was logged and that the
 * password never appears. optionsFor points the options at the test server's port and CA file with
 * short timeouts, and the failure test then changes one setting or one server mode per case.
 */
#include "base/mailer/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/logging/logging.h"
#include "tests/support/log_capture.h"
#include "tests/support/smtp_server.h"

namespace skyvane::mailer {
namespace {

using skyvane::testing::SmtpServer;
using skyvane::testing::SmtpServerOptions;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "s3cr3t-Mail-Pass";

database::Server server(std::string hostname) {
  database::Server s;
  s.machineId = "m-1";
  s.hostname = std::move(hostname);
  return s;
}

// One package is installed and has both versions; the other is not installed and has no
// installedVersion. The name and version contain HTML special characters to test escaping.
std::vector<database::Package> pending() {
  database::Package a;
  a.name = "openssl";
  a.installedVersion = "3.0.11-1";
  a.mostRecentVersion = "3.0.13-1";
  a.hasUpdate = a.isInstalled = true;
  database::Package b;
  b.name = "libc<6>";  // not installed: no installed version
  b.mostRecentVersion = "2.36&9";
  b.hasUpdate = true;
  return {a, b};
}

class MailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::SetupLogging(
        logging::Options{.level = logging::Level::Debug, .out = &out_, .alerts = {}});
  }
  void TearDown() override { logging::SetupLogging(logging::Options{}); }

  // The 2 s connect and 3 s overall timeouts keep even the silent-server case well within the 10 s
  // bound checked below.
  Options optionsFor(const SmtpServer& smtp, std::string password = kPassword) {
    Options o;
    o.smtp = config::Mailer{.server = "127.0.0.1",
                            .port = smtp.Port(),
                            .user = "mailer",
                            .password = std::move(password),
                            .from = "Skyvane <skyvane@example.test>",
                            .to = "ops@example.test"};
    o.serverUrl = "https://console.example.test/";
    o.caFile = smtp.CaFile();
    o.connectTimeout = std::chrono::seconds(2);
    o.timeout = std::chrono::seconds(3);
    return o;
  }

  skyvane::testing::LockedBuffer log_;
  std::ostream out_{&log_};
};

TEST_F(MailerTest, DeliversOverStartTlsWithPlainLoginAndShowsMarkupAsText) {
  SmtpServer smtp({.user = "mailer", .password = kPassword});
  ASSERT_TRUE(smtp.Ok());

  ASSERT_TRUE(NotifyPackageStatus(optionsFor(smtp), server("<b>web&1</b>"), pending()));

  const auto mails = smtp.WaitForMails(1);
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.secure);
  EXPECT_EQ(mail.user, "mailer");
  // The envelope sender is the bare address, without the display name given in from.
  EXPECT_EQ(mail.from, "skyvane@example.test");
  EXPECT_EQ(mail.to, std::vector<std::string>{"ops@example.test"});
  // The Subject carries the hostname unescaped, while the HTML body escapes it.
  EXPECT_EQ(skyvane::testing::MailHeader(mail, "Subject"),
            "Pending updates for server <b>web&1</b>");
  EXPECT_EQ(skyvane::testing::MailHeader(mail, "Content-Type"), "text/html; charset=UTF-8");

  const std::string body = skyvane::testing::DecodedBody(mail);
  EXPECT_THAT(body, HasSubstr("Update notification for &lt;b&gt;web&amp;1&lt;/b&gt;"));
  EXPECT_THAT(body, Not(HasSubstr("<b>web")));
  EXPECT_THAT(body, HasSubstr("<th>Package</th><th>Installed version</th><th>New version</th>"));
  EXPECT_THAT(body, HasSubstr("<td>openssl</td><td>3.0.11-1</td><td>3.0.13-1</td>"));
  // The missing installed version becomes an empty cell.
  EXPECT_THAT(body, HasSubstr("<td>libc&lt;6&gt;</td><td></td><td>2.36&amp;9</td>"));
  // The link uses machineId, not the hostname. The trailing slash of serverUrl is dropped, and the
  // '&' appears as &amp; inside the href.
  EXPECT_THAT(body,
              HasSubstr(R"(href="https://console.example.test/packages/overview?server=m-1&amp;)"
                        R"(selected=updates">Open updates</a>)"));
  EXPECT_THAT(log_.Text(), HasSubstr("Email sent successfully!"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr(kPassword)));
}

TEST_F(MailerTest, EveryFailureIsLoggedWithItsStageWithinTheTimeLimitAndWithoutThePassword) {
  struct Case {
    std::string name;
    std::string mode;
    std::function<void(Options&)> change;
    std::string logged;
  };
  // Failures during the SMTP exchange log "Failed to send message". An empty server or a port out
  // of range logs "Failed to create client" instead. "/dev/null" as the CA file gives no trusted
  // certificate.
  const Case cases[] = {
      {"no STARTTLS offered", "no-starttls", {}, "Failed to send message"},
      {"login rejected", "normal", [](Options& o) { o.smtp.password = "wrong-Pass-42"; },
       "Failed to send message"},
      {"server never answers", "silent", {}, "Failed to send message"},
      {"certificate not trusted", "normal", [](Options& o) { o.caFile = "/dev/null"; },
       "Failed to send message"},
      {"no sender", "normal", [](Options& o) { o.smtp.from = ""; }, "Failed to send message"},
      {"no recipient", "normal", [](Options& o) { o.smtp.to = ""; }, "Failed to send message"},
      {"no server", "normal", [](Options& o) { o.smtp.server = ""; }, "Failed to create client"},
      {"port out of range", "normal", [](Options& o) { o.smtp.port = 70000; },
       "Failed to create client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer smtp({.user = "mailer", .password = kPassword, .mode = c.mode});
    ASSERT_TRUE(smtp.Ok());
    Options options = optionsFor(smtp);
    if (c.change) c.change(options);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(NotifyPackageStatus(options, server("web-1"), pending()));
    // Each failure must return false within 10 s, including the server that never answers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    const std::string log = log_.Text();
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, Not(HasSubstr("Email sent successfully!")));
    EXPECT_THAT(log, Not(HasSubstr(kPassword)));
    EXPECT_THAT(log, Not(HasSubstr("wrong-Pass-42")));
    // In none of the cases may the server have accepted a mail.
    EXPECT_TRUE(smtp.Mails().empty());
    // Clears the captured log so the next case checks only its own lines.
    log_.str("");
  }
}

TEST(UpdatesUrlTest, PointsAtTheServersPendingUpdatesInTheConsole) {
  EXPECT_EQ(UpdatesUrl("https://c.example", "abc"),
            "https://c.example/packages/overview?server=abc&selected=updates");
  // Extra trailing slashes are trimmed, and the space and '&' in the id are percent-encoded as %20
  // and %26.
  EXPECT_EQ(UpdatesUrl("https://c.example//", "a b&c"),
            "https://c.example/packages/overview?server=a%20b%26c&selected=updates");
}

}  // namespace
}  // namespace skyvane::mailer
