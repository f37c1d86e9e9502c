/*
 * Runs a Node SMTP test server as a child process for tests of outgoing mail. The server uses a
 * throwaway openssl key and certificate kept in a fresh temporary directory. The child writes JSON
 * lines to a pipe: the first line announces the port, and each later line describes one accepted
 * mail. A background thread reads these mail lines into mails_ under mu_ and wakes waiters through
 * arrived_. The destructor terminates the child, and the end of the pipe then stops the reader
 * before the directory is removed. MailHeader and DecodedBody parse the raw message text.
 */
#include "tests/support/smtp_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

// Passed to posix_spawnp so the child gets this process's environment, including the PATH that
// node is looked up in.
extern char** environ;

namespace skyvane::testing {
namespace {

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "skyvane-smtp-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so pattern holds the created
  // path.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

bool makeCertificate(const std::string& dir) {
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout '" +
      dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  // Any nonzero status, including openssl being absent, counts as failure; a one-day certificate
  // outlives any test.
  return std::system(command.c_str()) == 0;
}

// Reads one byte at a time so nothing past the newline is consumed. On end of file or a read error
// it returns what it has, which is empty at end of stream.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options) {
  dir_ = makeTempDir();
  if (dir_.empty() || !makeCertificate(dir_)) {
    ADD_FAILURE() << "cannot make a test certificate with openssl";
    return;
  }
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  const std::string script = std::string(SKYVANE_SOURCE_DIR) + "/tools/smtp/test-server.mjs";
  std::vector<std::string> args = {
      "node",   script,       "--key",      dir_ + "/key.pem", "--cert", dir_ + "/cert.pem",
      "--user", options.user, "--password", options.password,  "--mode", options.mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end, and the read end is closed there.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  // The parent closes its copy of the write end below before anything else, so the pipe reaches
  // end of file once the child exits; otherwise readLine would block forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    ADD_FAILURE() << "cannot start node";
    return;
  }
  // Blocks until the child prints its announcement; if node dies first, this gets whatever partial
  // text was written, possibly nothing.
  const std::string first = readLine(out[0]);
  // Parsing without exceptions yields a discarded value on bad input, which is_object rejects.
  auto announced = nlohmann::json::parse(first, nullptr, false);
  if (!announced.is_object() || !announced.contains("port")) {
    ::close(out[0]);
    ADD_FAILURE() << "the SMTP test server did not start (is `npm ci` done in tools/?): " << first;
    return;
  }
  port_ = announced["port"].get<int>();
  // The reader thread takes ownership of the read end and closes it when the stream ends.
  reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
}

SmtpServer::~SmtpServer() {
  // pid_ is positive only after a successful spawn. After SIGTERM, waitpid reaps the child; its
  // exit closes the pipe, so readLine returns and the join below does not hang.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void SmtpServer::readOutput(int fd) {
  for (;;) {
    const std::string line = readLine(fd);
    // An empty line, as well as end of file, ends the reader.
    if (line.empty()) break;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    // Missing keys take defaults, so a partial record still counts as a mail.
    ReceivedMail mail{.from = j.value("from", ""),
                      .to = j.value("to", std::vector<std::string>{}),
                      .user = j.value("user", ""),
                      .secure = j.value("secure", false),
                      .data = j.value("data", "")};
    std::lock_guard lock(mu_);
    mails_.push_back(std::move(mail));
    arrived_.notify_all();
  }
  ::close(fd);
}

std::vector<ReceivedMail> SmtpServer::Mails() const {
  std::lock_guard lock(mu_);
  return mails_;
}

std::vector<ReceivedMail> SmtpServer::WaitForMails(std::size_t count) const {
  std::unique_lock lock(mu_);
  // Gives up after 30 seconds and returns whatever has arrived, which may be fewer than count.
  arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return mails_.size() >= count; });
  return mails_;
}

std::string MailHeader(const ReceivedMail& mail, const std::string& name) {
  const auto end = mail.data.find("\r\n\r\n");
  const std::string head = mail.data.substr(0, end);
  const std::string key = "\r\n" + name + ": ";
  // Example: for the header "From: a\r\nSubject: Hi" and the name Subject, the key "\r\nSubject: "
  // is found at 9 in the prefixed text. start is 9+11-2=18, the value's offset in head, and the
  // value runs to the next CRLF or the end: "Hi". Matching is case-sensitive.
  const auto at = ("\r\n" + head).find(key);
  if (at == std::string::npos) return "";
  const auto start = at + key.size() - 2;
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string DecodedBody(const ReceivedMail& mail) {
  const auto end = mail.data.find("\r\n\r\n");
  if (end == std::string::npos) return "";
  std::string body = mail.data.substr(end + 4);
  // Only the exact value "base64" triggers decoding.
  if (MailHeader(mail, "Content-Transfer-Encoding") != "base64") return body;
  std::string compact;
  for (char c : body) {
    if (c != '\r' && c != '\n') compact += c;
  }
  // Decoded output is at most three quarters of the input, so compact.size() bytes is enough room.
  std::string out(compact.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (n < 0) return "";
  out.resize(static_cast<std::size_t>(n));
  // Example: "aGk=" decodes to three bytes "hi\0"; its one '=' removes the trailing zero, leaving
  // "hi".
  while (!compact.empty() && compact.back() == '=') {  // padding counted as zero bytes
    compact.pop_back();
    out.pop_back();
  }
  return out;
}

}  // namespace skyvane::testing
