#include "base/protocol/resolver.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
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

// What a lookup thread and its caller share; whichever lets go last frees it.
struct PendingLookup {
  std::mutex mu;
  std::condition_variable_any done;
  std::optional<Result<std::vector<Endpoint>>> result;
};

}  // namespace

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

Result<std::vector<Endpoint>> Resolve(std::string_view host, int port, Clock::time_point deadline,
                                      std::stop_token stop, const Lookup& lookup) {
  std::string name(host);
  std::string service = std::to_string(port);
  // A numeric address never waits for the network.
  if (auto [list, rc] = getAddrInfo(name, service, AI_NUMERICHOST); rc == 0) {
    return endpointsOf(list.get());
  }
  if (stop.stop_requested()) return std::unexpected(ErrCanceled);

  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, lookup, name, service] {
      Result<std::vector<Endpoint>> result = lookup(name, service);
      std::lock_guard lock(pending->mu);
      pending->result = std::move(result);
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(ErrorKind::Unavailable, fmt::format("lookup {}: {}", name, e.what()));
  }

  std::unique_lock lock(pending->mu);
  if (pending->done.wait_until(lock, stop, deadline, [&] { return pending->result.has_value(); })) {
    return std::move(*pending->result);
  }
  if (stop.stop_requested()) return std::unexpected(ErrCanceled);
  return Fail(fmt::format("lookup {}", name), ErrTimeout);
}

}  // namespace skyvane::protocol
