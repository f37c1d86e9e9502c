#pragma once

// Name resolution bounded by a deadline and a stop token. The system resolver (getaddrinfo)
// cannot be interrupted, so host names are looked up on a small pool of threads that the
// application owns, and the caller only waits for its answer. A caller that gives up returns at
// its deadline; the lookup it left finishes on its pool thread (the resolver's own retry limits
// end it), and one still queued is never started. The pool has a fixed number of threads and a
// bounded queue, so a DNS outage makes lookups fail fast instead of piling up threads. Numeric
// addresses, the usual case for satellites, are converted at once without the pool.
//
//   protocol::Resolver resolver({.threads = 4, .queue = 64});   // joined when it goes
//   auto endpoints = resolver.Resolve("sat.example.com", 8443, deadline, stop);

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/protocol/socket.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// One address to connect to, copied out of the resolver's list.
struct Endpoint {
  int family = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// A blocking lookup of host and service (a decimal port) for TCP.
using Lookup =
    std::function<Result<std::vector<Endpoint>>(const std::string& host, const std::string& port)>;

// The system resolver; failures are Unavailable and name the host.
Result<std::vector<Endpoint>> SystemLookup(const std::string& host, const std::string& port);

// The addresses of a numeric host (an IPv4 or IPv6 literal); nullopt for a name.
std::optional<std::vector<Endpoint>> NumericEndpoints(std::string_view host, int port);

struct ResolverOptions {
  std::size_t threads;  // lookups at once
  std::size_t queue;    // lookups waiting for a thread; past it a lookup fails as Unavailable
};

class Resolver {
 public:
  explicit Resolver(ResolverOptions options, Lookup lookup = SystemLookup);
  // Fails the lookups still waiting, then joins the threads once their lookups return.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses of host:port. Fails with ErrTimeout when deadline passes first, with
  // ErrCanceled when stop ends first, as Unavailable when the queue is full or the resolver is
  // closing, or with the lookup's own error.
  Result<std::vector<Endpoint>> Resolve(std::string_view host, int port, Clock::time_point deadline,
                                        std::stop_token stop);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skyvane::protocol
