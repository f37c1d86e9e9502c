#pragma once

// What the update mail needs: the SMTP settings, the console's public address for its button,
// the trusted authorities for STARTTLS and the time limits of one delivery.

#include <chrono>
#include <string>

#include "base/config/config.h"

namespace skyvane::mailer {

struct Options {
  config::Mailer smtp;
  std::string serverUrl;  // the console's public address; the mail's button points below it
  std::string caFile;     // PEM bundle of trusted authorities; empty: the system's store
  // Opening the connection, and the whole delivery from connect to the server's last answer.
  // A mail server that accepts and then stays silent costs at most `timeout`.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

inline Options OptionsFrom(const config::Config& config) {
  return Options{
      .smtp = config.mailer, .serverUrl = config.serverUrl, .caFile = config.sslCertFile};
}

}  // namespace skyvane::mailer
