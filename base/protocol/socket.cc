#include "base/protocol/socket.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/protocol/errors.h"

namespace skyvane::protocol {
namespace {

using std::chrono::milliseconds;

// A connect attempt wakes this often to notice the stop token.
constexpr milliseconds kStopPollInterval{50};

Error errnoError(std::string_view op, int err) {
  return Error(fmt::format("{}: {}", op, std::strerror(err)));
}

int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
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

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

Result<AddrInfoList> resolve(std::string_view host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string node(host);
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(node.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return Fail(fmt::format("lookup {}: {}", host,
                            rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  }
  return AddrInfoList(found);
}

// One non-blocking connect to one address, bounded by deadline and the stop token.
Result<Socket> connectOne(const addrinfo& addr, Clock::time_point deadline, std::stop_token stop) {
  Socket socket(
      ::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.ai_protocol));
  if (!socket.IsOpen()) return std::unexpected(errnoError("socket", errno));
  if (::connect(socket.Fd(), addr.ai_addr, addr.ai_addrlen) == 0) return socket;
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

Status Socket::WriteAll(std::string_view bytes, std::chrono::milliseconds timeout) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errnoError("write", errno));
    Result<bool> ready = waitFor(fd_, POLLOUT, Clock::now() + timeout);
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

Result<Socket> Dial(std::string_view host, int port, std::chrono::milliseconds timeout,
                    std::stop_token stop) {
  const std::string address = DialAddress(host, port);
  auto fail = [&](const Error& cause) { return Fail(fmt::format("dial tcp {}", address), cause); };
  if (port <= 0 || port > 65535) return fail(Error(fmt::format("invalid port {}", port)));
  Result<AddrInfoList> addrs = resolve(host, port);
  if (!addrs) return fail(addrs.error());

  std::vector<const addrinfo*> candidates;
  for (const addrinfo* a = addrs->get(); a != nullptr; a = a->ai_next) candidates.push_back(a);
  const Clock::time_point deadline = Clock::now() + timeout;
  Error last("no addresses");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Later addresses keep a fair share of the time that is left.
    const auto share = (deadline - Clock::now()) / static_cast<long>(candidates.size() - i);
    Result<Socket> socket = connectOne(*candidates[i], Clock::now() + share, stop);
    if (socket) return socket;
    last = socket.error();
    if (Is(last, ErrCanceled)) break;
  }
  return fail(last);
}

}  // namespace skyvane::protocol
