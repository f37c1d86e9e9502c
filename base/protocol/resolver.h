#pragma once

// Name resolution bounded by a deadline and a stop token. The system resolver (getaddrinfo)
// cannot be interrupted, so a host name is looked up in a thread of its own and the caller only
// waits for it; a lookup the caller gave up on finishes in the background (the resolver's own
// retry limits end it) and frees what it holds. Numeric addresses, the usual case for
// satellites, are converted at once without a thread.

#include <sys/socket.h>

#include <functional>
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

// A blocking lookup of host and service (a decimal port) for TCP. It runs in a thread that may
// outlive the caller, so it must own everything it uses.
using Lookup =
    std::function<Result<std::vector<Endpoint>>(const std::string& host, const std::string& port)>;

// The system resolver; failures are Unavailable and name the host.
Result<std::vector<Endpoint>> SystemLookup(const std::string& host, const std::string& port);

// The addresses of host:port. Fails with ErrTimeout when deadline passes first, with
// ErrCanceled when stop ends first, or with the lookup's own error.
Result<std::vector<Endpoint>> Resolve(std::string_view host, int port, Clock::time_point deadline,
                                      std::stop_token stop, const Lookup& lookup = SystemLookup);

}  // namespace skyvane::protocol
