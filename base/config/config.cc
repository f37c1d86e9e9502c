#include "base/config/config.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "lib/env/env.h"
#include "lib/text/duration.h"

namespace skyvane::config {
namespace {

// Reads the settings in order and keeps the first failure, so Load stays a flat list.
class Reader {
 public:
  explicit Reader(const Lookup& lookup) : lookup_(lookup) {}

  const Status& Outcome() const { return status_; }

  void Text(const char* name, std::string& out) {
    if (std::string value = lookup_(name); !value.empty()) out = std::move(value);
  }

  void Duration(const char* name, milliseconds& out) {
    const std::string value = lookup_(name);
    if (value.empty()) return;
    auto parsed = text::ParseDuration(value);
    if (!parsed) return invalid(name, value, "a duration such as 500ms, 10s, 2m or 1h");
    if (parsed->count() <= 0) return invalid(name, value, "a duration above zero");
    out = *parsed;
  }

  void Size(const char* name, std::size_t& out) {
    const std::string value = lookup_(name);
    if (value.empty()) return;
    auto number = parseNumber(value);
    if (!number || *number <= 0) return invalid(name, value, "a positive whole number");
    out = static_cast<std::size_t>(*number);
  }

  // The one lenient number: an SMTP port that is not a number means 25 to the mailer.
  void LenientPort(const char* name, long long& out) {
    if (auto number = parseNumber(lookup_(name))) out = *number;
  }

  void Days(const char* name, std::chrono::days& out) {
    std::size_t days = 0;
    Size(name, days);
    if (days > 0) out = std::chrono::days(static_cast<long>(days));
  }

  void Flag(const char* name, bool& out) {
    const std::string value = lookup_(name);
    if (value.empty()) return;
    if (value == "true" || value == "1") {
      out = true;
    } else if (value == "false" || value == "0") {
      out = false;
    } else {
      invalid(name, value, "true or false");
    }
  }

  void ListenAddress(const char* name, std::string& out) {
    const std::string value = lookup_(name);
    if (value.empty()) return;
    const std::size_t colon = value.rfind(':');
    const std::string_view port =
        colon == std::string::npos ? std::string_view() : std::string_view(value).substr(colon + 1);
    auto number = parseNumber(port);
    if (!number || *number > 65535) return invalid(name, value, "host:port or :port");
    out = value;
  }

 private:
  static std::optional<long long> parseNumber(std::string_view text) {
    long long number = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return number;
  }

  void invalid(const char* name, const std::string& value, std::string_view expected) {
    if (!status_) return;
    status_ = Fail(ErrorKind::InvalidInput,
                   fmt::format("{}: invalid value \"{}\": expected {}", name, value, expected));
  }

  const Lookup& lookup_;
  Status status_;
};

void readHttp(Reader& read, Http& http) {
  read.ListenAddress("LISTEN_ADDRESS", http.listenAddress);
  read.ListenAddress("METRICS_LISTEN_ADDRESS", http.metricsListenAddress);
  read.Size("HTTP_MAX_BODY_BYTES", http.maxBodyBytes);
  read.Duration("HTTP_IDLE_TIMEOUT", http.idleTimeout);
  read.Duration("HTTP_HEADER_TIMEOUT", http.headerTimeout);
  read.Duration("HTTP_BODY_TIMEOUT", http.bodyTimeout);
  read.Size("HTTP_MAX_CONNECTIONS", http.maxConnections);
  read.Size("HTTP_MAX_CONNECTIONS_PER_CLIENT", http.maxConnectionsPerClient);
}

void readSatellite(Reader& read, Satellite& satellite) {
  read.Duration("SATELLITE_CONNECT_TIMEOUT", satellite.connectTimeout);
  read.Duration("SATELLITE_READ_TIMEOUT", satellite.readTimeout);
  read.Size("SATELLITE_MAX_LINE_BYTES", satellite.maxLineBytes);
  read.Size("SATELLITE_MAX_ANSWER_BYTES", satellite.maxAnswerBytes);
  read.Duration("PACKAGE_OPERATION_TIMEOUT", satellite.operationTimeout);
}

void readJobs(Reader& read, Jobs& jobs) {
  read.Duration("SYSINFO_REFRESH_INTERVAL", jobs.sysinfoInterval);
  read.Duration("PACKAGE_REFRESH_INTERVAL", jobs.packageInterval);
  read.Duration("INSTANCE_LEASE", jobs.instanceLease);
}

void readDatabase(Reader& read, Database& database) {
  read.Text("DATABASE_URL", database.url);
  read.Text("DATABASE_SESSION_URL", database.sessionUrl);
  read.Duration("DATABASE_ACQUIRE_TIMEOUT", database.acquireTimeout);
  read.Duration("DATABASE_STATEMENT_TIMEOUT", database.statementTimeout);
  read.Duration("DATABASE_LOCK_TIMEOUT", database.lockTimeout);
  read.Duration("DATABASE_IDLE_IN_TRANSACTION_TIMEOUT", database.idleInTransactionTimeout);
}

void readOidc(Reader& read, Oidc& oidc) {
  read.Text("OIDC_DOMAIN", oidc.domain);
  oidc.issuer = "https://" + oidc.domain;
  read.Text("OIDC_ISSUER", oidc.issuer);
  read.Text("OIDC_SERVER_CLIENT_ID", oidc.serverClientId);
  read.Text("OIDC_SERVER_CLIENT_SECRET", oidc.serverClientSecret);
  read.Text("OIDC_FRONTEND_CLIENT_ID", oidc.frontendClientId);
}

void readNotifiers(Reader& read, Config& c) {
  read.Text("NTFY_SERVER", c.ntfy.server);
  read.Text("NTFY_USER", c.ntfy.user);
  read.Text("NTFY_PASSWORD", c.ntfy.password);
  read.Text("NTFY_TOPIC", c.ntfy.topic);
  read.Text("MAILER_SERVER", c.mailer.server);
  read.LenientPort("MAILER_PORT", c.mailer.port);
  read.Text("MAILER_USER", c.mailer.user);
  read.Text("MAILER_PASSWORD", c.mailer.password);
  read.Text("MAILER_FROM", c.mailer.from);
  read.Text("MAILER_TO", c.mailer.to);
  read.Text("GOOGLE_APPLICATION_CREDENTIALS", c.push.credentialsFile);
  read.Text("FCM_API_URL", c.push.apiUrl);
}

void readDeployment(Reader& read, Config& c) {
  read.Text("RELAY_VPN_SERVER", c.relay.server);
  read.Text("RELAY_VPN_SERVER_ACCESS_TOKEN", c.relay.accessToken);
  read.Flag("STANDALONE", c.kubernetes.standalone);
  read.Text("KUBERNETES_SECRET_NAME", c.kubernetes.secretName);
  read.Text("CONTAINER_REGISTRY", c.kubernetes.containerRegistry);
  read.Text("IMAGE_PULL_SECRET", c.kubernetes.imagePullSecret);
  read.Text("KUBERNETES_SERVICE_HOST", c.kubernetes.serviceHost);
  read.Text("KUBERNETES_SERVICE_PORT", c.kubernetes.servicePort);
}

}  // namespace

Lookup ProcessEnvironment() {
  return [](const char* name) { return env::Get(name); };
}

Result<Config> Load(const Lookup& lookup) {
  Config c;
  Reader read(lookup);
  read.Text("ENV", c.env);
  read.Text("LOG_LEVEL", c.logLevel);
  read.Text("SERVER_URL", c.serverUrl);
  read.Text("REGISTRATION_KEY", c.registrationKey);
  read.Text("PACKAGE_REPOSITORY_URL", c.packageRepositoryUrl);
  read.Text("SSL_CERT_FILE", c.sslCertFile);
  read.Duration("SHUTDOWN_GRACE_PERIOD", c.shutdownGrace);
  read.Days("ACTIVITY_RETENTION", c.activityRetention);
  readHttp(read, c.http);
  readSatellite(read, c.satellite);
  readDatabase(read, c.database);
  readJobs(read, c.jobs);
  readOidc(read, c.oidc);
  readNotifiers(read, c);
  readDeployment(read, c);
  if (!read.Outcome()) return std::unexpected(read.Outcome().error());
  return c;
}

}  // namespace skyvane::config
