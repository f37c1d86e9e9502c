/*
 * Terminates TLS on a free loopback port with a throwaway certificate and relays each decrypted
 * connection to a plain server on loopback. The constructor makes the certificate, loads it into
 * ctx_, binds to port 0 and reads back the port, then starts the acceptor thread. The acceptor
 * starts one relay thread per client. Every socket is recorded by track in fds_ and is closed only
 * by the destructor. The destructor sets stopping_ and shuts down the listener to release accept4,
 * then shuts down the tracked sockets to release the relays, joins all threads and closes
 * everything.
 */
#include "tests/support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace skyvane::testing {
namespace {

// An EC key: made in milliseconds, so every test can have a certificate of its own.
bool makeCertificate(const std::string& dir) {
  // The key and certificate paths are single-quoted for the shell; openssl's exit status decides
  // success.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Port 0 asks the kernel for any free port.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Loops because write may take only part of the data; an error or a zero-byte write returns false.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TlsFront::TlsFront(const std::string& dir, int backendPort) : dir_(dir), backendPort_(backendPort) {
  if (!makeCertificate(dir_)) throw std::runtime_error("cannot make a test certificate");
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, CertFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, (dir_ + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel picked for port 0.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("TLS front cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, once port_ and ctx_ are ready.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TlsFront::~TlsFront() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown above makes accept4 fail, so acceptLoop returns and this join completes.
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // shutdown rather than close wakes a relay blocked in poll or SSL_read, while the descriptor
    // numbers stay reserved until the closes below.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // The acceptor has been joined, so relays_ no longer grows.
  for (std::thread& relay : relays_) relay.join();
  for (int fd : fds_) ::close(fd);
  ::close(listener_);
  SSL_CTX_free(ctx_);
}

void TlsFront::track(int fd) {
  std::lock_guard lock(mu_);
  fds_.push_back(fd);
  // A socket tracked after the destructor's shutdown sweep is shut down here, so its relay cannot
  // block forever.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void TlsFront::acceptLoop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Any accept error, including the shut-down listener, ends the loop.
    if (client < 0) return;
    track(client);
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void TlsFront::relay(int client) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, client);
  const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(backendPort_);
  // The backend socket is tracked even if connect fails, so the destructor still closes it.
  if (backend >= 0) track(backend);
  if (SSL_accept(ssl) == 1 && backend >= 0 &&
      ::connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char buffer[16384];
    while (true) {
      // Bytes TLS has already decrypted do not show on the socket.
      if (SSL_pending(ssl) == 0) {
        pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
        // No timeout: only data, a peer closing or the destructor's shutdown wakes this.
        if (::poll(fds, 2, -1) <= 0) break;
        // Backend data is forwarded first; when only the client is readable, control falls through
        // to SSL_read.
        if (fds[1].revents != 0) {
          const ssize_t n = ::read(backend, buffer, sizeof buffer);
          if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
          continue;
        }
      }
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0 || !writeAll(backend, buffer, static_cast<std::size_t>(n))) break;
    }
  }
  // Both sockets stay open here; the destructor closes them through fds_.
  SSL_free(ssl);
}

}  // namespace skyvane::testing
