#pragma once

// The satellite protocol client. Each client serves one exchange over its own connection:
//
//   auto client = NewClient<std::vector<Package>>(SatelliteFor(server, limits));
//   Result<Response<std::vector<Package>>> answer =
//       client.SendRequest(NewRequest(CommandPackages, ActionList, VersionV2), stop);
//
// The satellite value carries the limits of the exchange (see limits.h). The status code is
// never judged here; each operation decides what counts as success.

#include <stop_token>
#include <string>
#include <utility>

#include "base/protocol/connection.h"
#include "base/protocol/request.h"
#include "base/protocol/response.h"
#include "lib/error/error.h"
#include "lib/json/json.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

template <class T>
class Client {
 public:
  explicit Client(Satellite satellite) : connection_(std::move(satellite)) {}

  // Opens the connection now, for `request` when given (see Connection::Connect); SendRequest
  // opens it otherwise.
  Status Connect(std::stop_token stop = {}) { return connection_.Connect(stop); }
  Status Connect(const Request& request, std::stop_token stop = {}) {
    return connection_.Connect(request, stop);
  }

  // Sends the request and reads the plain answer within the satellite's limits; ending stop
  // shuts the connection at once. A body that is not JSON for T is an error; an answer without
  // a body carries T's empty value.
  Result<Response<T>> SendRequest(const Request& request, std::stop_token stop = {}) {
    Result<PlainAnswer> answer = connection_.ExchangePlain(request, stop);
    if (!answer) return std::unexpected(answer.error());
    Response<T> response{answer->code, std::move(answer->text), T{}};
    if (!answer->body.empty()) {
      Result<T> payload = json::Decode<T>(answer->body);
      if (!payload) return std::unexpected(payload.error());
      response.Payload = std::move(*payload);
    }
    return response;
  }

 private:
  Connection connection_;
};

// A client whose answers are streams of text messages.
class StreamingClient {
 public:
  explicit StreamingClient(Satellite satellite) : connection_(std::move(satellite)) {}

  Status Connect(std::stop_token stop = {}) { return connection_.Connect(stop); }
  Status Connect(const Request& request, std::stop_token stop = {}) {
    return connection_.Connect(request, stop);
  }

  // Puts each message into output in the order received, waiting for the reader to take it.
  // Returns when the stream ends; ending stop closes the connection and the call returns
  // ErrCanceled. output is left open: the task running this call closes it afterwards. With
  // EndLine::Required, a connection that ends before "201 FIN" fails with ErrStreamCutShort.
  Status SendStreamingRequest(const Request& request, sync::Channel<std::string>& output,
                              std::stop_token stop, EndLine end = EndLine::Optional) {
    return connection_.ExchangeStreaming(request, output, stop, end);
  }

 private:
  Connection connection_;
};

template <class T>
Client<T> NewClient(Satellite satellite) {
  return Client<T>(std::move(satellite));
}

inline StreamingClient NewStreamingClient(Satellite satellite) {
  return StreamingClient(std::move(satellite));
}

}  // namespace skyvane::protocol
