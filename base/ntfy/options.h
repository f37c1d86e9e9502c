#pragma once

#include <chrono>
#include <string>

namespace skyvane::ntfy {

// Where and how messages are published. Given once at start; the client reads no environment.
struct Options {
  // Publish URL, used exactly as configured (the topic travels in the body). Empty means not
  // configured: each message then ends in a warning line, which tells an operator that alerts
  // are not reaching anyone.
  std::string server;
  // HTTP Basic credentials; the header is sent also when both are empty.
  std::string user;
  std::string password;  // only ever inside the Authorization header, never in a log line
  std::string topic;
  // The deployment's name; exactly "dev" suppresses fatal-error alerts, so a developer's
  // mistakes do not page the operators.
  std::string environment;
  // Bound on one whole exchange: connect, send, answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Trusted certificate authorities (SSL_CERT_FILE); empty: the system's store.
  std::string caFile;
};

}  // namespace skyvane::ntfy
