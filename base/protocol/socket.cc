#include "base/protocol/socket.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/protocol/errors.h"
#include "base/protocol/resolver.h"

namespace skyvane::protocol {
namespace {

using std::chrono::milliseconds;

// A connect attempt wakes this often to notice the stop token.
constexpr milliseconds kStopPollInterval{50};

// A failed system call on the connection: the satellite cannot be reached or read from now.
Error errnoError(std::string_view op, int err) {
  return Error(ErrorKind::Unavailable, fmt::format("{}: {}", op, std::strerror(err)));
}

int remainingMillis(Clock::time_point deadline) {
  // Rounded up, so a wait never ends just before its deadline and spins.
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

// Waits until fd is ready for events; false when the deadline passed first.
Result<bool> waitFor(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, deadline ? remainingMillis(*deadline) : -1);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return std::unexpected(errnoError("poll", errno));
  }
}

// One non-blocking connect to one address, bounded by deadline and the stop token.
Result<Socket> connectOne(const Endpoint& endpoint, Clock::time_point deadline,
                          std::stop_token stop) {
  Socket socket(::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.IsOpen()) return std::unexpected(errnoError("socket", errno));
  const auto* address = reinterpret_cast<const sockaddr*>(&endpoint.address);
  if (::connect(socket.Fd(), address, endpoint.length) == 0) return socket;
  if (errno != EINPROGRESS) return std::unexpected(errnoError("connect", errno));
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(ErrCanceled);
    if (Clock::now() >= deadline) return std::unexpected(ErrTimeout);
    const auto slice = std::min(deadline, Clock::now() + kStopPollInterval);
    Result<bool> ready = waitFor(socket.Fd(), POLLOUT, slice);
    if (!ready) return std::unexpected(ready.error());
    if (*ready) break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return std::unexpected(errnoError("connect", err));
  return socket;
}

}  // namespace

std::string DialAddress(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status Socket::WriteAll(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errnoError("write", errno));
    Result<bool> ready = waitFor(fd_, POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return Fail("write", ErrTimeout);
  }
  return {};
}

Status Socket::CloseWrite() {
  if (::shutdown(fd_, SHUT_WR) != 0) return std::unexpected(errnoError("shutdown", errno));
  return {};
}

void Socket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<std::size_t> Socket::Read(char* buf, std::size_t size,
                                 std::optional<Clock::time_point> deadline) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errnoError("read", errno));
    Result<bool> ready = waitFor(fd_, POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return Fail("read", ErrTimeout);
  }
}

namespace {

Result<std::vector<Endpoint>> endpointsOf(std::string_view host, int port,
                                          Clock::time_point deadline, std::stop_token stop,
                                          Resolver* resolver) {
  if (resolver != nullptr) return resolver->Resolve(host, port, deadline, stop);
  if (auto numeric = NumericEndpoints(host, port)) return std::move(*numeric);
  return Fail(ErrorKind::InvalidInput, fmt::format("lookup {}: no resolver for host names", host));
}

}  // namespace

Result<Socket> Dial(std::string_view host, int port, std::chrono::milliseconds timeout,
                    std::stop_token stop, Resolver* resolver) {
  const std::string address = DialAddress(host, port);
  auto fail = [&](const Error& cause) { return Fail(fmt::format("dial tcp {}", address), cause); };
  if (port <= 0 || port > 65535) {
    return fail(Error(ErrorKind::InvalidInput, fmt::format("invalid port {}", port)));
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  Result<std::vector<Endpoint>> endpoints = endpointsOf(host, port, deadline, stop, resolver);
  if (!endpoints) return fail(endpoints.error());

  Error last(ErrorKind::Unavailable, "no addresses");
  for (std::size_t i = 0; i < endpoints->size(); ++i) {
    // Later addresses keep a fair share of the time that is left.
    const auto share = (deadline - Clock::now()) / static_cast<long>(endpoints->size() - i);
    Result<Socket> socket = connectOne((*endpoints)[i], Clock::now() + share, stop);
    if (socket) return socket;
    last = socket.error();
    if (last.Is(ErrorKind::Cancelled)) break;
  }
  return fail(last);
}

}  // namespace skyvane::protocol
