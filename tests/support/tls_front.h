#pragma once

// A TLS front for a plain loopback test server: it accepts TLS on a port of its own with a
// certificate for 127.0.0.1 made at start, and relays the bytes of each connection to the
// server behind it. Clients trust the certificate through CertFile(), as they would trust a
// private CA.
//
//   TlsFront front(dir, server.Port());
//   http::Do({.url = "https://127.0.0.1:" + std::to_string(front.Port()) + "/",
//             .ca_file = front.CertFile()});

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyvane::testing {

class TlsFront {
 public:
  // Writes cert.pem and key.pem into `dir`; throws when it cannot make them or listen.
  TlsFront(const std::string& dir, int backendPort);
  ~TlsFront();  // ends every connection
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int Port() const { return port_; }
  std::string CertFile() const { return dir_ + "/cert.pem"; }

 private:
  void acceptLoop();
  void relay(int client);
  // Keeps the descriptor open until the end, so that a stop never hits a reused number.
  void track(int fd);

  std::string dir_;
  int backendPort_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace skyvane::testing
