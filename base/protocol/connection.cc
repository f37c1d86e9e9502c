#include "base/protocol/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/logging/logging.h"
#include "base/protocol/constants.h"
#include "base/protocol/errors.h"
#include "base/protocol/exchange_metrics.h"
#include "base/protocol/line_reader.h"
#include "base/protocol/status_line.h"

namespace skyvane::protocol {
namespace {

const std::string streamingLine = fmt::format("{} STREAMING", StatusCodeStreaming);
const std::string finLine = fmt::format("{} FIN", StatusCodeFin);

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The next line, or an empty text once the answer has ended or failed; the failure stays in
// the reader for the caller to inspect.
std::string nextOrEmpty(LineReader& reader) {
  Result<std::optional<std::string>> line = reader.Next();
  return line && *line ? std::move(**line) : std::string();
}

// Hands one message to the reader of output; fails when stop ended first or the reader closed
// output and went away.
Status deliver(sync::Channel<std::string>& output, std::string message, std::stop_token stop) {
  if (output.Send(std::move(message), stop)) return {};
  if (stop.stop_requested()) return std::unexpected(ErrCanceled);
  return Fail("stream output closed");
}

// The body of a streaming answer: message blocks ("203 STREAMING", a separator, the message)
// and other lines, which are only logged, up to "201 FIN" or the end of the connection. A
// connection that ends without the end line fails only when `end` requires the line.
Status readMessages(LineReader& reader, sync::Channel<std::string>& output, std::stop_token stop,
                    EndLine end) {
  std::string previous;
  std::optional<Error> failure;
  bool ended = false;
  for (;;) {
    Result<std::optional<std::string>> next = reader.Next();
    if (!next) failure = next.error();
    if (!next || !*next) break;
    std::string line = std::move(**next);
    if (!line.empty()) logging::Debug(line);
    if (line == finLine) {
      // The line just before the end line is delivered once more: satellites that end their
      // last message directly with the end line count on it.
      if (!previous.empty()) {
        if (Status sent = deliver(output, std::move(previous), stop); !sent) return sent;
      }
      ended = true;
      break;
    }
    previous = line;
    if (line == streamingLine) {
      nextOrEmpty(reader);  // separator
      std::string message = nextOrEmpty(reader);
      previous = message;
      if (!isBlank(message)) {
        if (Status sent = deliver(output, std::move(message), stop); !sent) return sent;
      }
    }
  }
  if (stop.stop_requested()) return std::unexpected(ErrCanceled);
  if (failure) return std::unexpected(*failure);
  if (!ended && end == EndLine::Required) return std::unexpected(ErrStreamCutShort);
  return {};
}

}  // namespace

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
  Result<std::optional<std::string>> first = reader.Next();
  // A satellite may accept a command by closing without a word. A failed read is not that.
  if (!first) return std::unexpected(first.error());
  if (!*first) return PlainAnswer{StatusCodeSuccess, fmt::format("{} ", StatusCodeSuccess), {}};

  Result<StatusLine> status = ParseStatusLine(**first);
  if (!status) return std::unexpected(ErrInvalidResponseLine);

  PlainAnswer answer{status->code, std::move(status->text), {}};
  // The body's line breaks vanish. A body cut short by a failure is no answer: it would decode
  // as something the satellite never sent, or not at all.
  for (;;) {
    Result<std::optional<std::string>> line = reader.Next();
    if (!line) return std::unexpected(line.error());
    if (!*line) break;
    if (answer.body.empty()) {
      answer.body = std::move(**line);
    } else {
      answer.body += **line;
    }
  }
  return answer;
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
  Result<std::optional<std::string>> first = reader.Next();
  if (!first) return canceledOr(first.error());
  if (!*first) return canceledOr(ErrEndOfInput);
  Result<StatusLine> status = ParseStatusLine(**first);
  if (!status) return std::unexpected(status.error());
  if (status->code != StatusCodeStream) return std::unexpected(ErrNotStreamingResponse);

  nextOrEmpty(reader);
  nextOrEmpty(reader);
  return readMessages(reader, output, stop, end);
}

}  // namespace skyvane::protocol
