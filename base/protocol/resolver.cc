#include "base/protocol/resolver.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/protocol/errors.h"

namespace skyvane::protocol {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

std::vector<Endpoint> endpointsOf(const addrinfo* list) {
  std::vector<Endpoint> endpoints;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint endpoint;
    endpoint.family = a->ai_family;
    std::memcpy(&endpoint.address, a->ai_addr, a->ai_addrlen);
    endpoint.length = a->ai_addrlen;
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

// getaddrinfo for TCP with extra flags; the error code when it fails.
std::pair<AddrInfoList, int> getAddrInfo(const std::string& host, const std::string& port,
                                         int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  return {AddrInfoList(rc == 0 ? found : nullptr), rc};
}

// One lookup, shared by its caller and the pool thread that runs it.
struct PendingLookup {
  std::string host;
  std::string service;
  std::optional<Result<std::vector<Endpoint>>> result;  // set under State::mu
  bool abandoned = false;                               // the caller stopped waiting
};

}  // namespace

struct Resolver::State {
  State(ResolverOptions options, Lookup lookup)
      : lookup(std::move(lookup)), maxQueued(std::max<std::size_t>(options.queue, 1)) {
    const std::size_t threads = std::max<std::size_t>(options.threads, 1);
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
  }

  ~State() {
    {
      std::lock_guard lock(mu);
      closing = true;
      for (auto& pending : queue) {
        pending->result = Fail(ErrorKind::Unavailable,
                               fmt::format("lookup {}: the resolver is closed", pending->host));
      }
      queue.clear();
    }
    wake.notify_all();
    done.notify_all();
    workers.clear();  // joins; a lookup under way ends by the resolver's own limits
  }

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [this] { return closing || !queue.empty(); });
      if (closing) return;
      std::shared_ptr<PendingLookup> pending = std::move(queue.front());
      queue.pop_front();
      if (pending->abandoned) continue;
      lock.unlock();
      Result<std::vector<Endpoint>> result = lookup(pending->host, pending->service);
      lock.lock();
      pending->result = std::move(result);
      done.notify_all();
    }
  }

  const Lookup lookup;
  const std::size_t maxQueued;
  std::mutex mu;
  std::condition_variable wake;      // a lookup was queued, or the resolver closes
  std::condition_variable_any done;  // a lookup has its result
  std::deque<std::shared_ptr<PendingLookup>> queue;
  bool closing = false;
  std::vector<std::jthread> workers;  // last: joined before the members above go away
};

Result<std::vector<Endpoint>> SystemLookup(const std::string& host, const std::string& port) {
  auto [list, rc] = getAddrInfo(host, port, 0);
  if (rc != 0) {
    return Fail(ErrorKind::Unavailable,
                fmt::format("lookup {}: {}", host,
                            rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  }
  std::vector<Endpoint> endpoints = endpointsOf(list.get());
  if (endpoints.empty())
    return Fail(ErrorKind::Unavailable, fmt::format("lookup {}: no addresses", host));
  return endpoints;
}

std::optional<std::vector<Endpoint>> NumericEndpoints(std::string_view host, int port) {
  auto [list, rc] = getAddrInfo(std::string(host), std::to_string(port), AI_NUMERICHOST);
  if (rc != 0) return std::nullopt;
  return endpointsOf(list.get());
}

Resolver::Resolver(ResolverOptions options, Lookup lookup)
    : state_(std::make_unique<State>(options, std::move(lookup))) {}

Resolver::~Resolver() = default;

Result<std::vector<Endpoint>> Resolver::Resolve(std::string_view host, int port,
                                                Clock::time_point deadline, std::stop_token stop) {
  // A numeric address never waits for the network.
  if (auto numeric = NumericEndpoints(host, port)) return std::move(*numeric);
  if (stop.stop_requested()) return std::unexpected(ErrCanceled);

  auto pending = std::make_shared<PendingLookup>();
  pending->host = std::string(host);
  pending->service = std::to_string(port);
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.closing) {
    return Fail(ErrorKind::Unavailable, fmt::format("lookup {}: the resolver is closed", host));
  }
  // Lookups whose callers gave up make room for those still waited for.
  if (s.queue.size() >= s.maxQueued) {
    std::erase_if(s.queue, [](const auto& queued) { return queued->abandoned; });
  }
  if (s.queue.size() >= s.maxQueued) {
    return Fail(ErrorKind::Unavailable, fmt::format("lookup {}: too many lookups waiting", host));
  }
  s.queue.push_back(pending);
  s.wake.notify_one();
  if (s.done.wait_until(lock, stop, deadline, [&] { return pending->result.has_value(); })) {
    return std::move(*pending->result);
  }
  // Still queued: it is dropped when its turn comes. Running: its result is simply not read.
  pending->abandoned = true;
  if (stop.stop_requested()) return std::unexpected(ErrCanceled);
  return Fail(fmt::format("lookup {}", host), ErrTimeout);
}

}  // namespace skyvane::protocol
