/*
 * Serves HTTP over TCP with one accepting thread and one thread per connection. The accepting
 * thread polls the listening socket, an eventfd that signals a stop, and a lobby holding accepted
 * connections until their first bytes arrive. A ConnectionTable enforces total and per-client
 * caps, starts and joins connection threads, and closes or evicts connections. Listen opens the
 * socket and helpers; Serve runs the loop on the caller's thread, Start on a jthread. Stop closes
 * connections at once, while Shutdown lets them finish until a grace deadline.
 */
#include "lib/http/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/http/connection.h"
#include "lib/http/connection_table.h"
#include "lib/http/disconnect_watcher.h"
#include "lib/http/lobby.h"
#include "lib/http/unique_fd.h"

namespace skyvane::http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct HostPort {
  std::string host;
  std::string port;
};

Result<HostPort> splitAddress(std::string_view address) {
  // Splits at the last colon, so "[::1]:8080" gives host "::1" and port "8080", and ":8080" gives
  // an empty host.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return Fail(fmt::format("address {}: missing port", address));
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{host, std::string(address.substr(colon + 1))};
}

std::string peerAddress(const sockaddr_storage& addr) {
  // Any other family gives an empty string.
  if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(in.sin_port));
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
  inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  // Brackets keep the port's colon apart from the colons of the IPv6 address.
  return fmt::format("[{}]:{}", text, ntohs(in6.sin6_port));
}

// "ip:port" of the socket's peer.
std::string remoteAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // Empty when the peer cannot be read, for example after it has already disconnected.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
  return peerAddress(peer);
}

// The address a connection counts against for the per-client cap: the peer's IP without port,
// an IPv4-mapped IPv6 address as the IPv4 one.
std::string clientKey(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    return text;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&in6)) {
    inet_ntop(AF_INET, &in6.s6_addr[12], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &in6, text, sizeof text);
  }
  return text;
}

// Answers a connection past the caps from the accepting thread, without blocking on it: the
// answer fits in the socket's empty send buffer. What the client has already sent is read
// first, so that the close does not reset the connection before the answer arrives.
void refuse(int fd) {
  // Content-Length 23 is the length of "503 Service Unavailable".
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\nContent-Length: 23\r\n\r\n503 Service Unavailable";
  [[maybe_unused]] auto sent = ::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  char scratch[4096];
  // Reads without waiting, at most four buffers. A close with unread received data sends a reset
  // instead of a normal close.
  for (int i = 0; i < 4 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  ::shutdown(fd, SHUT_WR);
}

// Opens a listening socket; an empty host means every address (IPv6 and IPv4 when possible).
Result<tcp::acceptor> openListener(asio::io_context& io, const HostPort& address) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  if (address.host.empty()) {
    // An empty port becomes 0 and the system picks one; Listen reports it through port.
    auto port = static_cast<unsigned short>(std::stoi(address.port.empty() ? "0" : address.port));
    // IPv6 comes first, and with v6_only off one socket takes IPv4 too; the IPv4 endpoint is a
    // fallback when IPv6 cannot be opened.
    endpoints.emplace_back(asio::ip::address_v6::any(), port);
    endpoints.emplace_back(asio::ip::address_v4::any(), port);
  } else {
    tcp::resolver resolver(io);
    auto results = resolver.resolve(address.host, address.port, tcp::resolver::passive, ec);
    if (ec) return Fail(fmt::format("listen {}: {}", address.host, ec.message()));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  std::string last_error = "no address";
  for (const auto& endpoint : endpoints) {
    tcp::acceptor acceptor(io);
    if (acceptor.open(endpoint.protocol(), ec)) {
      last_error = ec.message();
      continue;
    }
    // Lets a restarted server bind while old connections of the port are still winding down; a
    // failure here is ignored.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    // Non-blocking, so acceptSome's batch ends with EAGAIN instead of blocking when the queue is
    // empty.
    if (acceptor.bind(endpoint, ec) ||
        acceptor.listen(asio::socket_base::max_listen_connections, ec) ||
        acceptor.native_non_blocking(true, ec)) {
      last_error = ec.message();
      continue;
    }
    // The first endpoint that opens, binds and listens is used; the rest are not tried.
    return acceptor;
  }
  return Fail(fmt::format("listen tcp {}:{}: {}", address.host, address.port, last_error));
}

// Errors that concern only one pending connection; accepting goes on.
bool transientAcceptError(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED ||
         err == EPROTO || err == EPERM;
}

// Errors that mean the process is out of descriptors or memory.
bool resourceAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

// Shared through a shared_ptr, so a jthread from Start keeps it alive while it runs.
struct Server::Impl {
  ServerOptions options;
  Handler handler;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  int port = 0;
  std::unique_ptr<DisconnectWatcher> watcher;
  UniqueFd wake;
  std::jthread serve_thread;
  std::unique_ptr<ConnectionTable> connections;
  std::unique_ptr<Lobby> lobby;  // used by the accepting thread alone

  std::mutex listener_mu;  // the acceptor's closing, against a Serve that polls it
  // True while acceptLoop runs, guarded by listener_mu; it decides whether Serve or beginStopping
  // closes the acceptor.
  bool serving = false;
  std::atomic<bool> stopping{false};
  std::mutex finish_mu;  // one Stop or Shutdown at a time joins the threads

  void log(const std::string& message) const {
    if (options.error_log) options.error_log(message);
  }

  Status Listen() {
    // Serve and Start both call Listen, so a second call does nothing.
    if (acceptor) return {};
    auto address = splitAddress(options.address);
    if (!address) return std::unexpected(address.error());
    auto listener = openListener(io, *address);
    if (!listener) return std::unexpected(listener.error());
    auto created = DisconnectWatcher::Create();
    if (!created) return std::unexpected(created.error());
    wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.Valid()) return Fail(fmt::format("eventfd: {}", std::strerror(errno)));
    auto opened =
        Lobby::Create(*connections, std::min(options.header_timeout, options.idle_timeout));
    if (!opened) return std::unexpected(opened.error());
    watcher = std::move(*created);
    lobby = std::move(*opened);
    port = listener->local_endpoint().port();
    // The acceptor is set last, so a failed Listen leaves it empty and a later call runs every
    // step again.
    acceptor.emplace(std::move(*listener));
    return {};
  }

  Status Serve() {
    if (auto listening = Listen(); !listening) return listening;
    {
      std::lock_guard lock(listener_mu);
      // A stop before serving began returns at once; beginStopping has already closed the listener
      // because serving was false.
      if (stopping) return {};
      serving = true;
    }
    Status served = acceptLoop();
    // Connections still waiting in the lobby never got a thread and are dropped.
    lobby->DropAll();
    {
      std::lock_guard lock(listener_mu);
      serving = false;
      // While the loop ran, beginStopping left the listener open for poll, so it is closed here
      // instead.
      if (stopping) closeListener();
    }
    // A clean stop waits for connection threads; a loop error returns without waiting.
    if (served && stopping) connections->WaitEmpty();
    return served;
  }

  Status acceptLoop() {
    const int listen_fd = acceptor->native_handle();
    for (;;) {
      pollfd fds[3] = {{listen_fd, POLLIN, 0}, {wake.Get(), POLLIN, 0}, {lobby->Fd(), POLLIN, 0}};
      // The poll wakes in time to drop lobby connections whose deadline passes.
      int timeout = lobby->MillisToNextDeadline(ConnectionSlot::Clock::now());
      // An interrupted poll leaves every revents at 0, and the loop goes round again.
      if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
        return Fail(fmt::format("poll: {}", std::strerror(errno)));
      }
      // A stop request ends the loop before anything else is accepted or started.
      if (fds[1].revents != 0) return {};
      // Joins threads of connections that have ended, on every wakeup.
      connections->JoinFinished();
      if (fds[2].revents != 0) {
        for (auto& ready : lobby->TakeReady()) startThread(*ready.slot, std::move(ready.fd));
      }
      lobby->DropOverdue(ConnectionSlot::Clock::now());
      if (fds[0].revents != 0) {
        if (auto accepted = acceptSome(listen_fd); !accepted) return accepted;
      }
    }
  }

  // Accepts what the listener holds, up to a batch, into the lobby.
  Status acceptSome(int listen_fd) {
    // A batch of 64 keeps a flood of connections from starving the wakeup and lobby checks.
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(UniqueFd(fd), peer);
        continue;
      }
      // The listener's queue is drained.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      if (transientAcceptError(errno)) continue;
      if (!resourceAcceptError(errno)) return Fail(fmt::format("accept: {}", std::strerror(errno)));
      // Out of descriptors or memory: an idle connection is the cheapest thing to give up;
      // otherwise wait for connections to end.
      if (!connections->EvictIdlest()) {
        log(fmt::format("http: accept error: {}; retrying", std::strerror(errno)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Returns to poll, which reports the listener again if connections are still queued.
      return {};
    }
    return {};
  }

  void admit(UniqueFd fd, const sockaddr_storage& peer) {
    ConnectionSlot* slot = connections->Admit(fd.Get(), clientKey(peer));
    // Admit returns null past a cap; after the 503 the descriptor closes when fd goes out of
    // scope.
    if (!slot) return refuse(fd.Get());
    int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    lobby->Add(*slot, std::move(fd));
  }

  // A connection in the lobby has sent its first bytes: a thread serves it from now on.
  void startThread(ConnectionSlot& slot, UniqueFd fd) {
    // Taken before Release, since the connection's thread gets only the raw number.
    const int raw = fd.Get();
    // The table decides whether the thread starts; when it does not, fd still owns the descriptor
    // and closes it on return.
    bool started = connections->Start(slot, [&](ConnectionSlot& s) {
      return std::thread([this, raw, &s] { runConnection(raw, s); });
    });
    if (started) {
      fd.Release();  // the connection's thread owns it now
      return;
    }
    log("http: cannot start a connection thread");
    refuse(raw);
    connections->Remove(slot);
  }

  void runConnection(int fd, ConnectionSlot& slot) {
    UniqueFd owned(fd);
    // UniqueFd closes the descriptor when this method returns, after Remove below.
    ServeConnection(fd, remoteAddress(fd), slot, ConnectionEnv{options, handler, *watcher});
    // Forgotten by the table before the descriptor closes, so that no shutdown can reach a
    // number the system hands out again.
    connections->Remove(slot);
  }

  void closeListener() {
    boost::system::error_code ignored;
    if (acceptor) acceptor->close(ignored);
  }

  void beginStopping() {
    {
      std::lock_guard lock(listener_mu);
      stopping = true;
      // While serving, Serve closes the listener after its loop ends instead.
      if (!serving) closeListener();
    }
    if (wake.Valid()) {
      // Writing to the eventfd makes its poll entry readable and wakes acceptLoop. wake is invalid
      // when Listen never ran.
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake.Get(), &one, sizeof one);
    }
  }

  // Waits for the accept loop and every connection, and joins their threads.
  void finish() {
    // The lock keeps concurrent callers from joining the same threads; a later caller finds
    // nothing left to join.
    std::lock_guard lock(finish_mu);
    if (serve_thread.joinable()) serve_thread.join();
    connections->WaitEmpty();
    connections->JoinFinished();
  }

  void Stop() {
    beginStopping();
    // Unlike Shutdown, closes connections before any waiting.
    connections->CloseAll();
    if (watcher) watcher->StopAll();
    finish();
  }

  void Shutdown(std::chrono::milliseconds grace) {
    // The deadline is taken first, so the grace period covers the whole shutdown.
    auto deadline = ConnectionSlot::Clock::now() + grace;
    beginStopping();
    connections->EndIdle();
    if (watcher) watcher->StopAll();
    // Connections still open at the deadline are closed, then everything is joined.
    if (!connections->WaitEmpty(deadline)) connections->CloseAll();
    finish();
  }
};

Server::Server(ServerOptions options, Handler handler) : impl_(std::make_shared<Impl>()) {
  // The caps are read before options is moved on the next line.
  impl_->connections = std::make_unique<ConnectionTable>(ConnectionCaps{
      .total = options.max_connections, .per_client = options.max_connections_per_client});
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
}

// Destroying a server stops it and waits for its threads.
Server::~Server() { Stop(); }

Status Server::Listen() { return impl_->Listen(); }

int Server::Port() const { return impl_->port; }

Status Server::Serve() { return impl_->Serve(); }

Status Server::Start() {
  if (auto listening = impl_->Listen(); !listening) return listening;
  // The lambda holds its own shared_ptr to Impl. The Status has no receiver, so a failure is only
  // logged.
  impl_->serve_thread = std::jthread([impl = impl_] {
    if (auto served = impl->Serve(); !served) impl->log("http: " + served.error().Text());
  });
  return {};
}

void Server::Stop() { impl_->Stop(); }

void Server::Shutdown(std::chrono::milliseconds grace) { impl_->Shutdown(grace); }

Status ListenAndServe(ServerOptions options, Handler handler) {
  Server server(std::move(options), std::move(handler));
  // Serves on the calling thread; the server is stopped and destroyed when this returns.
  return server.Serve();
}

}  // namespace skyvane::http
