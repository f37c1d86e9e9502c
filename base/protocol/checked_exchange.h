#pragma once

// A plain exchange for operations that learn about the server from how it fails: any 2xx
// answer is success, an error status is the satellite's failure, and a failure to connect,
// send or read within the limits is the network's.
//
//   auto answer = CheckedExchange<std::vector<SystemdUnit>>(server, request, limits, stop);
//   if (!answer) MarkAfterFailure(db, server, answer.error());

#include <expected>
#include <stop_token>
#include <utility>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/client.h"
#include "base/protocol/limits.h"
#include "base/protocol/systemmanagement.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// A failed exchange and what it says about the server.
struct ExchangeFailure {
  Error error;
  bool network = false;  // no connection, or it broke or stalled: the server is gone
};

// Only a success status means the satellite did what was asked; an error status ("500 ERROR")
// with or without a body is the operation's failure.
inline bool SuccessStatus(int code) { return code >= 200 && code < 300; }

// An error status fails with Protocol, naming the code and the status text.
Error ErrorStatus(int code, const std::string& text);

// Connecting is a step of its own so that every way it fails (refused, unreachable, timed out, a
// bad address) counts as the network's.
template <class T>
std::expected<Response<T>, ExchangeFailure> CheckedExchange(const database::Server& server,
                                                            const Request& request,
                                                            const Limits& limits,
                                                            std::stop_token stop) {
  auto client = NewClient<T>(SatelliteFor(server, limits));
  if (Status connected = client.Connect(request, stop); !connected) {
    return std::unexpected(ExchangeFailure{connected.error(), true});
  }
  Result<Response<T>> answer = client.SendRequest(request, stop);
  if (!answer) {
    const Error& err = answer.error();
    const bool network = err.Is(ErrorKind::Unavailable) || err.Is(ErrorKind::TimedOut);
    return std::unexpected(ExchangeFailure{err, network});
  }
  if (!SuccessStatus(answer->StatusCode)) {
    return std::unexpected(
        ExchangeFailure{ErrorStatus(answer->StatusCode, answer->StatusText), false});
  }
  return std::move(*answer);
}

// The online flag after a failure: offline when the network failed, online otherwise. A
// cancelled exchange says nothing about the server and leaves the flag.
void MarkAfterFailure(database::DbMap& db, const database::Server& server,
                      const ExchangeFailure& failure);

}  // namespace skyvane::protocol
