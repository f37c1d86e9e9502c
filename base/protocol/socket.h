#pragma once

// A TCP connection to a satellite on a plain POSIX socket. Every wait has a limit: a deadline,
// or a stop token whose callback shuts the socket down (see Socket::Shutdown).

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error/error.h"

namespace skyvane::protocol {

using Clock = std::chrono::steady_clock;

// "host:port", with the host in square brackets when it is an IPv6 address.
std::string DialAddress(std::string_view host, int port);

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close();

  // Writes all bytes before the deadline.
  Status WriteAll(std::string_view bytes, Clock::time_point deadline);

  // Ends the sending side, so the peer reads the end of the request.
  Status CloseWrite();

  // Ends both directions and wakes a read that waits in another thread. The descriptor stays
  // owned until Close, so it cannot be reused under that reader.
  void Shutdown();

  // Reads what is available into buf. Answers 0 at the end of input. Without a deadline the
  // read waits until data, the end of input, or Shutdown.
  Result<std::size_t> Read(char* buf, std::size_t size, std::optional<Clock::time_point> deadline);

 private:
  int fd_ = -1;
};

class Resolver;

// Resolves host on `resolver` (a numeric address needs none) and opens a TCP connection to
// host:port, both within timeout; the stop token abandons the attempt. Fails with an error
// naming the address ("dial tcp host:port: ...") whose kind is TimedOut, Cancelled,
// InvalidInput (a port out of range, a name without a resolver) or Unavailable.
Result<Socket> Dial(std::string_view host, int port, std::chrono::milliseconds timeout,
                    std::stop_token stop = {}, Resolver* resolver = nullptr);

}  // namespace skyvane::protocol
