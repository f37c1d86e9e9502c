#pragma once

// One exchange with a satellite over its own TCP connection: the request, the half-close, and
// either a plain answer read whole or a streaming answer handed over message by message.
// Client<T> and StreamingClient are thin typed faces of this class.

#include <cstddef>
#include <stop_token>
#include <string>
#include <utility>

#include "base/protocol/request.h"
#include "base/protocol/socket.h"
#include "lib/error/error.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

// Where a satellite listens and the token it expects; taken from the server's record.
struct Satellite {
  std::string host;
  int port = 0;
  std::string token;
};

// Longest line of a plain answer (a large inventory arrives as one JSON line).
inline constexpr std::size_t MaxPlainLineBytes = std::size_t{1} << 30;
// Longest line of a streaming answer.
inline constexpr std::size_t MaxStreamLineBytes = 10 * 1024 * 1024;

// A plain answer before its body is decoded.
struct PlainAnswer {
  int code = 0;
  std::string text;
  std::string body;  // body lines joined without separators; empty when there was none
};

class Connection {
 public:
  explicit Connection(Satellite satellite) : satellite_(std::move(satellite)) {}

  // Dials the satellite within SATELLITE_CONNECT_TIMEOUT; the stop token abandons the attempt.
  Status Connect(std::stop_token stop = {});

  // Connects if needed, sends the request and reads the plain answer. The connection is closed
  // when the call returns.
  Result<PlainAnswer> ExchangePlain(const Request& request);

  // Connects if needed, sends the request and puts each streamed message into output, waiting
  // for the reader to take it. Ending stop closes the connection and ends the call with
  // ErrCanceled. output is never closed here: the caller closes it after the call returns.
  Status ExchangeStreaming(const Request& request, sync::Channel<std::string>& output,
                           std::stop_token stop);

 private:
  Status sendRequest(Socket& socket, const Request& request);

  Satellite satellite_;
  Socket socket_;  // open between Connect and the end of the exchange
};

}  // namespace skyvane::protocol
