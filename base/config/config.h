#pragma once

// The process's configuration: every setting parsed and checked once at start into one value
// that the application object owns and hands down. Nothing on a request path reads the
// environment.
//
//   auto config = config::Load(config::ProcessEnvironment());
//   if (!config) base::Abort(config.error());   // "LISTEN_ADDRESS: ..." names the variable

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "lib/error/error.h"

namespace skyvane::config {

using std::chrono::milliseconds;

// Looks up one variable; an empty text means unset.
using Lookup = std::function<std::string(const char* name)>;
Lookup ProcessEnvironment();

struct Http {
  std::string listenAddress = ":8090";
  // METRICS_LISTEN_ADDRESS: a listener of its own for GET /metrics, without a sign-in, meant for
  // a private interface. Empty: /metrics is served on the main listener behind the management
  // API's guard.
  std::string metricsListenAddress;
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  milliseconds idleTimeout{std::chrono::seconds(120)};
  // A client gets this long for a whole request head: a browser sends one in milliseconds.
  milliseconds headerTimeout{std::chrono::seconds(10)};
  // And this long for a whole request body: 16 MiB at 2 Mbit/s.
  milliseconds bodyTimeout{std::chrono::seconds(60)};
  // Each connection holds a thread; 1,024 stays far below the usual open-file limit and leaves
  // descriptors for satellite exchanges and the pool.
  std::size_t maxConnections = 1024;
  // One address (a proxy, a NAT, a browser with many tabs) may hold a quarter of them.
  std::size_t maxConnectionsPerClient = 256;
};

struct Satellite {
  milliseconds connectTimeout{std::chrono::seconds(10)};
  // Bounds a whole plain answer: the largest inventories arrive in seconds.
  milliseconds readTimeout{std::chrono::seconds(120)};
  // A full package list (Debian 12: 63,712 packages) is about 19 MiB on one line.
  std::size_t maxLineBytes = std::size_t{32} << 20;
  std::size_t maxAnswerBytes = std::size_t{64} << 20;
  // PACKAGE_OPERATION_TIMEOUT: the longest package install, removal or update; a claim left by
  // a process that died is released this long (and one exchange) after it was taken.
  milliseconds operationTimeout{std::chrono::hours(2)};
};

// The background jobs that every process on the database shares (see shared_jobs.h).
struct Jobs {
  milliseconds sysinfoInterval{std::chrono::minutes(15)};  // SYSINFO_REFRESH_INTERVAL
  milliseconds packageInterval{std::chrono::hours(1)};     // PACKAGE_REFRESH_INTERVAL
  // INSTANCE_LEASE: how long the servers a process claimed stay its own after it last
  // renewed them; a process that dies leaves its servers to the others after this long.
  milliseconds instanceLease{std::chrono::seconds(30)};
};

struct Database {
  std::string url;
  // DATABASE_SESSION_URL: a direct connection for what needs a whole session of its own
  // (LISTEN, the migration's advisory lock) when DATABASE_URL leads through a pooler in
  // transaction mode; empty: DATABASE_URL.
  std::string sessionUrl;
  // Long enough to ride out a burst, short enough that a caller sees 503 instead of hanging.
  milliseconds acquireTimeout{std::chrono::seconds(5)};
  // The slowest legitimate statement (a package merge of 20,000 rows) takes well under a second.
  milliseconds statementTimeout{std::chrono::seconds(30)};
  milliseconds lockTimeout{std::chrono::seconds(10)};
  milliseconds idleInTransactionTimeout{std::chrono::seconds(60)};
};

struct Oidc {
  std::string domain;
  std::string issuer;  // OIDC_ISSUER, else "https://" + domain
  std::string serverClientId;
  std::string serverClientSecret;
  std::string frontendClientId;
};

struct Ntfy {
  std::string server;
  std::string user;
  std::string password;
  std::string topic;
};

struct Mailer {
  std::string server;
  // Not a number gives 25; a number outside 1 to 65535 is kept so the mail itself fails.
  long long port = 25;
  std::string user;
  std::string password;
  std::string from;
  std::string to;
};

struct Relay {
  std::string server;
  std::string accessToken;
  // Not settings: one request to the relay, and a whole listing of its clients. A console
  // request waits for them, so they stay short.
  milliseconds requestTimeout{std::chrono::seconds(10)};
  milliseconds listTimeout{std::chrono::seconds(20)};
};

struct Push {
  std::string credentialsFile;  // GOOGLE_APPLICATION_CREDENTIALS
  std::string apiUrl = "https://fcm.googleapis.com";
};

struct Kubernetes {
  bool standalone = true;
  std::string secretName = "skyvane-server";
  std::string containerRegistry = "registry.skyvane.local";
  std::string imagePullSecret;
  // Where the API server of the cluster is, as Kubernetes tells every pod.
  std::string serviceHost;  // KUBERNETES_SERVICE_HOST
  std::string servicePort;  // KUBERNETES_SERVICE_PORT
};

struct Config {
  std::string env;       // ENV: "dev" serves the console from disk and mutes ntfy alerts
  std::string logLevel;  // LOG_LEVEL as given
  std::string serverUrl;
  std::string registrationKey;
  std::string packageRepositoryUrl = "https://packages.example.com";
  std::string sslCertFile;
  // Running requests and jobs get this long to finish after SIGTERM; below the 30 s that
  // container runtimes and systemd wait before they kill.
  milliseconds shutdownGrace{std::chrono::seconds(25)};
  // ACTIVITY_RETENTION: how long the activity trail keeps an entry, in whole days.
  std::chrono::days activityRetention{365};
  Http http;
  Satellite satellite;
  Database database;
  Jobs jobs;
  Oidc oidc;
  Ntfy ntfy;
  Mailer mailer;
  Relay relay;
  Push push;
  Kubernetes kubernetes;

  bool IsDev() const { return env == "dev"; }
  // Where sessions that must stay whole connect.
  const std::string& SessionDatabaseUrl() const {
    return database.sessionUrl.empty() ? database.url : database.sessionUrl;
  }
};

// Parses every setting. A value that is set but malformed (a port that is no number, a negative
// size, an unparsable duration) is an InvalidInput error whose text starts with the variable's
// name. Unset and empty mean the default.
Result<Config> Load(const Lookup& lookup);

}  // namespace skyvane::config
