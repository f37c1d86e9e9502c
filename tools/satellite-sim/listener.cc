#include "tools/satellite-sim/listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace skyvane::sim {
namespace {

constexpr uint64_t WakeKey = std::numeric_limits<uint64_t>::max();

std::string lastError(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

Result<http::UniqueFd> listenOn(const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    return Fail(fmt::format("invalid address {}", address));
  }
  http::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return Fail(lastError("socket"));
  const int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return Fail(lastError(fmt::format("bind {}:{}", address, port)));
  }
  if (::listen(fd.Get(), SOMAXCONN) != 0) return Fail(lastError("listen"));
  return fd;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void setTimeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// Reads until the peer half-closes. False on a read error, a time-out or an oversized request.
bool readRequest(int fd, std::size_t limit, std::string& out) {
  char buffer[16 * 1024];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return false;
  }
}

// False when the peer went away or stalled past the time limit.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the peer went away or stalled past the time limit
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<Listener>> Listener::Bind(const std::vector<std::string>& addresses,
                                                 ListenerOptions options) {
  if (addresses.empty()) return Fail("no addresses to listen on");
  std::vector<http::UniqueFd> sockets;
  sockets.reserve(addresses.size());
  int port = options.port;
  for (const std::string& address : addresses) {
    Result<http::UniqueFd> fd = listenOn(address, port);
    if (!fd) return std::unexpected(fd.error());
    if (port == 0) port = boundPort(fd->Get());
    sockets.push_back(std::move(*fd));
  }
  return std::unique_ptr<Listener>(new Listener(std::move(sockets), port, options));
}

Listener::Listener(std::vector<http::UniqueFd> sockets, int port, ListenerOptions options)
    : sockets_(std::move(sockets)), port_(port), options_(options) {}

Listener::~Listener() { Stop(); }

Status Listener::Start(RequestHandler handler) {
  handler_ = std::move(handler);
  epoll_ = http::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  wake_ = http::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll_.Valid() || !wake_.Valid()) return Fail(lastError("epoll"));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = WakeKey;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &event) != 0) {
    return Fail(lastError("epoll_ctl"));
  }
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    event.data.u64 = i;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, sockets_[i].Get(), &event) != 0) {
      return Fail(lastError("epoll_ctl"));
    }
  }
  pool_ = std::make_unique<sync::TaskPool>(options_.workers, options_.workers * 16);
  acceptor_ = std::jthread([this] { acceptLoop(); });
  return {};
}

void Listener::acceptLoop() {
  epoll_event events[64];
  while (!stopping_.load()) {
    const int n = ::epoll_wait(epoll_.Get(), events, 64, -1);
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == WakeKey) return;
      acceptAll(static_cast<std::size_t>(events[i].data.u64));
    }
  }
}

void Listener::acceptAll(std::size_t index) {
  while (true) {
    const int fd = ::accept4(sockets_[index].Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: nothing more waiting; other errors end this round only
    setTimeout(fd, SO_RCVTIMEO, options_.ioTimeout);
    setTimeout(fd, SO_SNDTIMEO, options_.ioTimeout);
    pool_->Submit([this, fd, index] { serve(fd, index); });
  }
}

void Listener::serve(int fd, std::size_t index) {
  http::UniqueFd connection(fd);
  if (stopping_.load()) return;
  std::string request;
  if (!readRequest(fd, options_.maxRequestBytes, request)) return;
  Answer answer = handler_(index, request);
  const Reply& reply = answer.reply;
  for (std::size_t i = 0; i < reply.parts.size() && !stopping_.load(); ++i) {
    if (i > 0 && reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
    if (!writeAll(fd, reply.parts[i])) return;
  }
  if (answer.more) return follow(std::move(connection), std::move(answer.more));
  ::shutdown(fd, SHUT_WR);
}

void Listener::follow(http::UniqueFd connection, FollowUp more) {
  std::lock_guard lock(liveMu_);
  if (stopping_.load()) return;
  // Streams whose peer has gone are joined here, so the list stays as long as the live ones.
  live_.remove_if([](const LiveStream& s) { return s.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  live_.push_back(
      LiveStream{done, std::jthread([connection = std::move(connection), more = std::move(more),
                                     done](std::stop_token stop) {
                   while (std::optional<std::string> next = more(stop)) {
                     if (stop.stop_requested() || !writeAll(connection.Get(), *next)) break;
                   }
                   ::shutdown(connection.Get(), SHUT_WR);
                   done->store(true);
                 })});
}

void Listener::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_.Valid()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.Get(), &one, sizeof(one));
  }
  if (acceptor_.joinable()) acceptor_.join();
  pool_.reset();  // runs what was accepted; each task closes its connection at once
  std::list<LiveStream> live;
  {
    std::lock_guard lock(liveMu_);
    live.swap(live_);
  }
  for (LiveStream& stream : live) stream.thread.request_stop();
  live.clear();  // joins
  sockets_.clear();
}

}  // namespace skyvane::sim
