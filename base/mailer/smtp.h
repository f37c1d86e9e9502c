#pragma once

// Sends one message over SMTP: STARTTLS is required (no plain-text fallback, no implicit TLS),
// the server's certificate is verified, and the client logs in with AUTH PLAIN.

#include <string>

#include "base/mailer/options.h"
#include "lib/error/error.h"

namespace skyvane::mailer {

struct Message {
  std::string from;
  std::string to;
  std::string subject;
  std::string htmlBody;
};

// Where a delivery failed: the settings did not make a usable client, or the exchange with the
// server failed (connection, STARTTLS, login, addresses, the message itself).
enum class SmtpStage { CreateClient, Send };

struct SmtpError {
  SmtpStage stage;
  Error error;
};

// Never puts the password into an error text.
std::expected<void, SmtpError> SendMail(const Options& options, const Message& message);

// The message as it goes on the wire: headers, then the HTML body in base64 (so no line grows
// past the SMTP limit and no line starts with a dot). Header values lose CR and LF; a subject
// beyond ASCII is encoded as RFC 2047 UTF-8.
std::string FormatMessage(const Message& message, const std::string& date);

}  // namespace skyvane::mailer
