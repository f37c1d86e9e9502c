/*
 * Checks how Load builds the configuration from a name-to-text lookup rather than from the process
 * environment: the defaults it falls back to, how it parses durations, sizes, flags and addresses,
 * and which settings take precedence over others. The from helper turns a map into such a lookup,
 * so each test states exactly which variables are set. Any malformed value makes Load fail with an
 * InvalidInput error whose text starts with the variable's name.
 */
#include "base/config/config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace skyvane::config {
namespace {

using namespace std::chrono_literals;

// The lambda owns the moved map; a name that is absent yields an empty string, and
// DefaultsWhenNothingIsSet shows that every setting then takes its default.
Lookup from(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(ConfigTest, DefaultsWhenNothingIsSet) {
  auto c = Load(from({}));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->http.listenAddress, ":8090");
  EXPECT_EQ(c->http.metricsListenAddress, "");
  EXPECT_EQ(c->http.maxBodyBytes, 16u * 1024 * 1024);
  EXPECT_EQ(c->satellite.connectTimeout, 10s);
  EXPECT_EQ(c->satellite.readTimeout, 120s);
  EXPECT_EQ(c->mailer.port, 25);
  EXPECT_TRUE(c->kubernetes.standalone);
  EXPECT_EQ(c->push.apiUrl, "https://fcm.googleapis.com");
  EXPECT_FALSE(c->IsDev());
  EXPECT_EQ(c->jobs.sysinfoInterval, 15min);
  EXPECT_EQ(c->jobs.packageInterval, 1h);
  EXPECT_EQ(c->jobs.instanceLease, 30s);
  EXPECT_EQ(c->satellite.operationTimeout, 2h);
}

// The shared jobs' periods and lease, the package operation's bound, and the direct session
// beside a pooler, which falls back to DATABASE_URL.
TEST(ConfigTest, ReadsTheSharedJobSettings) {
  // DATABASE_SESSION_URL is left unset here, so SessionDatabaseUrl falls back to DATABASE_URL.
  auto c = Load(from({{"SYSINFO_REFRESH_INTERVAL", "8s"},
                      {"PACKAGE_REFRESH_INTERVAL", "2h"},
                      {"INSTANCE_LEASE", "3s"},
                      {"PACKAGE_OPERATION_TIMEOUT", "5m"},
                      {"DATABASE_URL", "postgres://pooler:6432/skyvane"}}));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->jobs.sysinfoInterval, 8s);
  EXPECT_EQ(c->jobs.packageInterval, 2h);
  EXPECT_EQ(c->jobs.instanceLease, 3s);
  EXPECT_EQ(c->satellite.operationTimeout, 5min);
  EXPECT_EQ(c->SessionDatabaseUrl(), "postgres://pooler:6432/skyvane");
  // Reassigning c reloads with both URLs set; the session URL then wins over the pooler's.
  c = Load(from({{"DATABASE_URL", "postgres://pooler:6432/skyvane"},
                 {"DATABASE_SESSION_URL", "postgres://db:5432/skyvane"}}));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->SessionDatabaseUrl(), "postgres://db:5432/skyvane");
}

TEST(ConfigTest, ReadsGivenValues) {
  auto c = Load(from({{"LISTEN_ADDRESS", "127.0.0.1:9000"},
                      {"METRICS_LISTEN_ADDRESS", "10.0.0.5:9091"},
                      {"HTTP_MAX_BODY_BYTES", "1024"},
                      {"SATELLITE_READ_TIMEOUT", "1m30s"},
                      {"DATABASE_LOCK_TIMEOUT", "250ms"},
                      {"OIDC_DOMAIN", "id.example.com"},
                      {"STANDALONE", "false"},
                      {"ENV", "dev"}}));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->http.listenAddress, "127.0.0.1:9000");
  EXPECT_EQ(c->http.metricsListenAddress, "10.0.0.5:9091");
  EXPECT_EQ(c->http.maxBodyBytes, 1024u);
  // Compound durations add up: "1m30s" is 60s + 30s = 90s.
  EXPECT_EQ(c->satellite.readTimeout, 90s);
  EXPECT_EQ(c->database.lockTimeout, 250ms);
  // A bare OIDC_DOMAIN becomes an https issuer URL; OIDC_ISSUER overrides it, as the next test
  // shows.
  EXPECT_EQ(c->oidc.issuer, "https://id.example.com");
  EXPECT_FALSE(c->kubernetes.standalone);
  EXPECT_TRUE(c->IsDev());
}

TEST(ConfigTest, IssuerSettingReplacesTheDomainIssuer) {
  auto c =
      Load(from({{"OIDC_DOMAIN", "id.example.com"}, {"OIDC_ISSUER", "http://127.0.0.1:9080"}}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->oidc.issuer, "http://127.0.0.1:9080");
}

TEST(ConfigTest, MailerPortThatIsNoNumberMeansTwentyFive) {
  // A port that does not parse as a number quietly falls back to 25 instead of failing the load.
  auto c = Load(from({{"MAILER_PORT", "smtp"}}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mailer.port, 25);
  // Out of range is kept: the mail fails, not the start.
  EXPECT_EQ(Load(from({{"MAILER_PORT", "70000"}}))->mailer.port, 70000);
}

TEST(ConfigTest, ActivityRetentionIsWholeDaysAYearByDefault) {
  EXPECT_EQ(Load(from({}))->activityRetention, std::chrono::days(365));
  // ACTIVITY_RETENTION is a bare count of days without a unit; "1y" and "0" are rejected further
  // down.
  EXPECT_EQ(Load(from({{"ACTIVITY_RETENTION", "90"}}))->activityRetention, std::chrono::days(90));
}

TEST(ConfigTest, MalformedValueEndsStartWithTheVariableName) {
  // Each case sets only one variable, so the error must name that one: zero and negative
  // durations, unitless timeouts, addresses without a colon and sizes with unit suffixes all fail.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LISTEN_ADDRESS", ":http"},
      {"LISTEN_ADDRESS", "localhost"},
      {"METRICS_LISTEN_ADDRESS", "9091"},
      {"HTTP_MAX_BODY_BYTES", "-1"},
      {"HTTP_MAX_CONNECTIONS", "many"},
      {"HTTP_IDLE_TIMEOUT", "120"},
      {"SATELLITE_CONNECT_TIMEOUT", "0s"},
      {"SATELLITE_MAX_LINE_BYTES", "16MiB"},
      {"DATABASE_STATEMENT_TIMEOUT", "soon"},
      {"SHUTDOWN_GRACE_PERIOD", "-5s"},
      {"STANDALONE", "maybe"},
      {"INSTANCE_LEASE", "0s"},
      {"SYSINFO_REFRESH_INTERVAL", "often"},
      {"ACTIVITY_RETENTION", "1y"},
      {"ACTIVITY_RETENTION", "0"},
  };
  for (const auto& [name, value] : cases) {
    auto c = Load(from({{name, value}}));
    ASSERT_FALSE(c) << name << "=" << value;
    EXPECT_TRUE(c.error().Is(ErrorKind::InvalidInput));
    // The name followed by a colon is the required prefix of the error text.
    EXPECT_TRUE(c.error().Text().starts_with(name + ":")) << c.error().Text();
  }
}

}  // namespace
}  // namespace skyvane::config
