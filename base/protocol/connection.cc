#include "base/protocol/connection.h"

#include <algorithm>
#include <optional>

#include "base/protocol/errors.h"
#include "base/protocol/exchange_metrics.h"
#include "base/protocol/line_reader.h"

namespace skyvane::protocol {

Status Connection::Connect(std::stop_token stop) {
  connectStart_ = Clock::now();
  Result<Socket> socket = Dial(satellite_.host, satellite_.port, satellite_.limits.connectTimeout,
                               stop, satellite_.limits.resolver);
  if (!socket) return std::unexpected(socket.error());
  socket_ = std::move(*socket);
  return {};
}

Status Connection::Connect(const Request& request, std::stop_token stop) {
  Status connected = Connect(stop);
  if (!connected && satellite_.limits.exchanges) {
    satellite_.limits.exchanges->Plain(request, std::unexpected(connected.error()),
                                       elapsed(Clock::now()));
  }
  return connected;
}

double Connection::elapsed(Clock::time_point exchangeStart) const {
  return std::chrono::duration<double>(Clock::now() - connectStart_.value_or(exchangeStart))
      .count();
}

Result<PlainAnswer> Connection::ExchangePlain(const Request& request, std::stop_token stop) {
  const Clock::time_point start = Clock::now();
  Result<PlainAnswer> answer = exchangePlain(request, stop);
  if (const ExchangeMetrics* m = satellite_.limits.exchanges) {
    m->Plain(request, answer ? Result<int>(answer->code) : std::unexpected(answer.error()),
             elapsed(start));
  }
  return answer;
}

Status Connection::ExchangeStreaming(const Request& request, sync::Channel<std::string>& output,
                                     std::stop_token stop, EndLine end) {
  const Clock::time_point start = Clock::now();
  Status status = exchangeStreaming(request, output, stop, end);
  if (const ExchangeMetrics* m = satellite_.limits.exchanges) {
    m->Streaming(request, status, elapsed(start));
  }
  return status;
}

Status Connection::sendRequest(Socket& socket, const Request& request, Clock::time_point deadline) {
  Result<std::string> bytes = BuildCommandLine(request, satellite_.token);
  if (!bytes) return std::unexpected(bytes.error());
  if (Status written = socket.WriteAll(*bytes, deadline); !written) return written;
  // The satellite reads the request up to the end of our sending side. A failure here shows
  // up as a read failure just after.
  (void)socket.CloseWrite();
  return {};
}

Result<PlainAnswer> Connection::exchangePlain(const Request& request, std::stop_token stop) {
  if (!socket_.IsOpen()) {
    if (Status connected = Connect(stop); !connected) {
      if (stop.stop_requested()) return std::unexpected(ErrCanceled);
      return std::unexpected(connected.error());
    }
  }
  Socket socket = std::move(socket_);  // closed when this call returns
  // Ending stop wakes a wait for the satellite at once. Declared after the socket, so it is
  // withdrawn before the socket closes.
  std::stop_callback closeOnStop(stop, [&socket] { socket.Shutdown(); });
  const Clock::time_point deadline = Clock::now() + satellite_.limits.exchangeTimeout;
  Result<PlainAnswer> answer = readPlain(socket, request, deadline);
  // After the shutdown a read sees the end of input, which would pass for an answer that ended
  // (even for a satellite accepting the command without a word): stop decides.
  if (stop.stop_requested()) return std::unexpected(ErrCanceled);
  return answer;
}

Result<PlainAnswer> Connection::readPlain(Socket& socket, const Request& request,
                                          Clock::time_point deadline) {
  if (Status sent = sendRequest(socket, request, deadline); !sent) {
    return std::unexpected(sent.error());
  }
  const Limits& limits = satellite_.limits;
  LineReader reader(socket, limits.maxLineBytes, deadline, limits.maxAnswerBytes);
  return ReadPlainAnswer(reader);
}

Status Connection::exchangeStreaming(const Request& request, sync::Channel<std::string>& output,
                                     std::stop_token stop, EndLine end) {
  if (!socket_.IsOpen()) {
    if (Status connected = Connect(stop); !connected) {
      if (stop.stop_requested()) return std::unexpected(ErrCanceled);
      return connected;
    }
  }
  Socket socket = std::move(socket_);  // closed when this call returns
  // Ending stop wakes a read that waits for the satellite. Declared after the socket, so it is
  // withdrawn before the socket closes.
  std::stop_callback closeOnStop(stop, [&socket] { socket.Shutdown(); });
  auto canceledOr = [&stop](Error err) {
    return std::unexpected(stop.stop_requested() ? ErrCanceled : std::move(err));
  };

  const Clock::time_point writeDeadline = Clock::now() + satellite_.limits.exchangeTimeout;
  if (Status sent = sendRequest(socket, request, writeDeadline); !sent) {
    return canceledOr(sent.error());
  }

  LineReader reader(socket, std::min(satellite_.limits.maxLineBytes, MaxStreamLineBytes),
                    std::nullopt);
  return ReadStreamingAnswer(reader, output, stop, end);
}

}  // namespace skyvane::protocol
