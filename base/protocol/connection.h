#pragma once

// One exchange with a satellite over its own TCP connection: the request, the half-close, and
// either a plain answer read whole or a streaming answer handed over message by message.
// Client<T> and StreamingClient are thin typed faces of this class.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/protocol/answer_reader.h"
#include "base/protocol/limits.h"
#include "base/protocol/request.h"
#include "base/protocol/socket.h"
#include "lib/error/error.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

// Where a satellite listens and the token it expects, taken from the server's record, and the
// limits of every exchange with it, taken from the configuration.
struct Satellite {
  std::string host;
  int port = 0;
  std::string token;
  Limits limits{};
};

// Longest line of a streaming answer the protocol allows; Limits::maxLineBytes may lower it.
inline constexpr std::size_t MaxStreamLineBytes = 10 * 1024 * 1024;

class Connection {
 public:
  explicit Connection(Satellite satellite) : satellite_(std::move(satellite)) {}

  // Resolves and dials the satellite within limits.connectTimeout; the stop token abandons the
  // attempt with ErrCanceled.
  Status Connect(std::stop_token stop = {});
  // The same for the exchange of `request`, which a failure is counted under (limits.exchanges):
  // a satellite that cannot be reached shows in the counts of what was asked of it.
  Status Connect(const Request& request, std::stop_token stop = {});

  // Connects if needed, then sends the request and reads the whole plain answer before
  // limits.exchangeTimeout has passed and within the size limits. The answer is whole or the call
  // fails: the deadline (ErrTimeout), a line or answer over its limit (TooLarge), a read error, or
  // stop, which shuts the connection at once (ErrCanceled). The connection is closed when the
  // call returns.
  Result<PlainAnswer> ExchangePlain(const Request& request, std::stop_token stop = {});

  // Connects if needed, sends the request and puts each streamed message into output, waiting
  // for the reader to take it. The stream lasts until the satellite ends it or stop does; ending
  // stop closes the connection and ends the call with ErrCanceled. A line over the line limit
  // ends the call with ErrLineTooLong; a connection that ends before the end line ends it with
  // ErrStreamCutShort when `end` requires the line. output is never closed here: the caller
  // closes it after the call returns.
  Status ExchangeStreaming(const Request& request, sync::Channel<std::string>& output,
                           std::stop_token stop, EndLine end = EndLine::Optional);

 private:
  Result<PlainAnswer> exchangePlain(const Request& request, std::stop_token stop);
  Status exchangeStreaming(const Request& request, sync::Channel<std::string>& output,
                           std::stop_token stop, EndLine end);
  // Seconds since the exchange began: at Connect when it was called, else now.
  double elapsed(Clock::time_point exchangeStart) const;
  Status sendRequest(Socket& socket, const Request& request, Clock::time_point deadline);
  Result<PlainAnswer> readPlain(Socket& socket, const Request& request, Clock::time_point deadline);

  Satellite satellite_;
  Socket socket_;  // open between Connect and the end of the exchange
  std::optional<Clock::time_point> connectStart_;
};

}  // namespace skyvane::protocol
