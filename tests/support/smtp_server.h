#pragma once

// A real SMTP server for tests of outgoing mail: tools/smtp/test-server.mjs (the npm package
// smtp-server) on loopback with STARTTLS and AUTH PLAIN, using a throwaway self-signed
// certificate made with openssl for 127.0.0.1. Every accepted mail is recorded.
//
//   SmtpServer smtp({.user = "mailer", .password = "pw"});
//   options.smtp.server = "127.0.0.1"; options.smtp.port = smtp.Port();
//   options.caFile = smtp.CaFile();
//   ... send ...
//   auto mails = smtp.WaitForMails(1);

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyvane::testing {

struct ReceivedMail {
  std::string from;
  std::vector<std::string> to;
  std::string user;     // who logged in
  bool secure = false;  // delivered over TLS
  std::string data;     // the message as it arrived, headers and body
};

struct SmtpServerOptions {
  std::string user = "mailer";
  std::string password = "mail-secret";
  // "normal", "no-starttls" (STARTTLS not offered) or "silent" (never answers).
  std::string mode = "normal";
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpServerOptions options = {});  // fails the test when it cannot start
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  bool Ok() const { return port_ != 0; }
  int Port() const { return port_; }
  // The self-signed certificate: the authority to trust.
  std::string CaFile() const { return dir_ + "/cert.pem"; }

  std::vector<ReceivedMail> Mails() const;
  // Waits (at most 30 s) until at least `count` mails have arrived.
  std::vector<ReceivedMail> WaitForMails(std::size_t count) const;

 private:
  void readOutput(int fd);

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<ReceivedMail> mails_;
  std::thread reader_;
};

// The body of a mail whose body is base64 (as the update mail is), decoded; the raw body
// otherwise.
std::string DecodedBody(const ReceivedMail& mail);
// The value of one header of the mail, empty when absent.
std::string MailHeader(const ReceivedMail& mail, const std::string& name);

}  // namespace skyvane::testing
