#include "lib/http/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "lib/http/connection.h"
#include "lib/http/disconnect_watcher.h"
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
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(in.sin_port));
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
  inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  return fmt::format("[{}]:{}", text, ntohs(in6.sin6_port));
}

// Opens a listening socket; an empty host means every address (IPv6 and IPv4 when possible).
Result<tcp::acceptor> openListener(asio::io_context& io, const HostPort& address) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  if (address.host.empty()) {
    auto port = static_cast<unsigned short>(std::stoi(address.port.empty() ? "0" : address.port));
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
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (acceptor.bind(endpoint, ec) ||
        acceptor.listen(asio::socket_base::max_listen_connections, ec) ||
        acceptor.native_non_blocking(true, ec)) {
      last_error = ec.message();
      continue;
    }
    return acceptor;
  }
  return Fail(fmt::format("listen tcp {}:{}: {}", address.host, address.port, last_error));
}

bool transientAcceptError(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED ||
         err == EPROTO || err == EPERM;
}

bool resourceAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  ServerOptions options;
  Handler handler;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::unique_ptr<DisconnectWatcher> watcher;
  UniqueFd wake;
  std::jthread serve_thread;

  std::mutex mu;
  std::condition_variable idle;
  std::set<int> open;  // sockets of live connections, to end them on Stop
  bool stopping = false;

  void log(const std::string& message) const {
    if (options.error_log) options.error_log(message);
  }

  Status Listen() {
    if (acceptor) return {};
    auto address = splitAddress(options.address);
    if (!address) return std::unexpected(address.error());
    auto listener = openListener(io, *address);
    if (!listener) return std::unexpected(listener.error());
    auto created = DisconnectWatcher::Create();
    if (!created) return std::unexpected(created.error());
    wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.Valid()) return Fail(fmt::format("eventfd: {}", std::strerror(errno)));
    watcher = std::move(*created);
    acceptor.emplace(std::move(*listener));
    return {};
  }

  Status Serve() {
    if (auto listening = Listen(); !listening) return listening;
    const int listen_fd = acceptor->native_handle();
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        return Fail(fmt::format("poll: {}", std::strerror(errno)));
      }
      if (fds[1].revents != 0) return {};
      if (fds[0].revents == 0) continue;
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (transientAcceptError(errno)) continue;
        if (resourceAcceptError(errno)) {
          // Out of descriptors or memory: wait for connections to end, as Go's server does.
          log(fmt::format("http: accept error: {}; retrying", std::strerror(errno)));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return Fail(fmt::format("accept: {}", std::strerror(errno)));
      }
      startConnection(UniqueFd(fd), peerAddress(peer));
    }
  }

  void startConnection(UniqueFd fd, std::string remote) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      open.insert(fd.Get());
    }
    int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int raw = fd.Get();
    try {
      std::thread([self = shared_from_this(), fd = std::move(fd), remote = std::move(remote)] {
        self->runConnection(fd.Get(), remote);
      }).detach();
    } catch (const std::system_error& e) {
      log(fmt::format("http: cannot start a connection thread: {}", e.what()));
      std::lock_guard lock(mu);
      open.erase(raw);
      idle.notify_all();
    }
  }

  void runConnection(int fd, const std::string& remote) {
    ServeConnection(fd, remote, ConnectionEnv{options, handler, *watcher});
    std::lock_guard lock(mu);
    open.erase(fd);
    idle.notify_all();
  }

  void Stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (int fd : open) ::shutdown(fd, SHUT_RDWR);
    }
    if (wake.Valid()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake.Get(), &one, sizeof one);
    }
    if (serve_thread.joinable()) serve_thread.join();
    std::unique_lock lock(mu);
    idle.wait(lock, [this] { return open.empty(); });
  }
};

Server::Server(ServerOptions options, Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
}

Server::~Server() { Stop(); }

Status Server::Listen() { return impl_->Listen(); }

int Server::Port() const { return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0; }

Status Server::Serve() { return impl_->Serve(); }

Status Server::Start() {
  if (auto listening = impl_->Listen(); !listening) return listening;
  impl_->serve_thread = std::jthread([impl = impl_] {
    if (auto served = impl->Serve(); !served) impl->log("http: " + served.error().Text());
  });
  return {};
}

void Server::Stop() { impl_->Stop(); }

Status ListenAndServe(ServerOptions options, Handler handler) {
  Server server(std::move(options), std::move(handler));
  return server.Serve();
}

}  // namespace skyvane::http
