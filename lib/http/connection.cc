#include "lib/http/connection.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <exception>
#include <limits>
#include <optional>

#include "lib/http/conn_writer.h"
#include "lib/http/request_head.h"
#include "lib/http/socket_stream.h"
#include "lib/http/target.h"

namespace skyvane::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Parser = bhttp::request_parser<bhttp::string_body>;

void logError(const ConnectionEnv& env, const std::string& message) {
  if (env.options.error_log) env.options.error_log(message);
}

// Answers a request that cannot be served and ends the connection. The rest of the request is
// drained for a moment first: closing with unread data would reset the connection and the client
// might never see the answer.
void rejectAndClose(SocketStream& stream, int status) {
  std::string body = fmt::format("{} {}", status, StatusText(status));
  stream.WriteAll(fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      status, StatusText(status), body.size(), body));
  ::shutdown(stream.Fd(), SHUT_WR);
  char scratch[16 * 1024];
  std::size_t drained = 0;
  auto deadline = SocketStream::Clock::now() + std::chrono::milliseconds(500);
  while (drained < (1 << 20) && SocketStream::Clock::now() < deadline) {
    pollfd p{stream.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(stream.Fd(), scratch, sizeof scratch, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

// The status that answers a failed read, or nullopt when the connection simply ends
// (closed by the client, idle too long, broken).
std::optional<int> statusForReadError(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return StatusRequestEntityTooLarge;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return {};
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
    return StatusBadRequest;
  }
  return {};
}

bool expectsContinue(const Parser& parser) {
  auto it = parser.get().find(bhttp::field::expect);
  return it != parser.get().end() && EqualFold(it->value(), "100-continue");
}

// The body limit of this request: the server's, or the smaller one its route asks for.
std::size_t bodyLimit(const Request& request, const ConnectionEnv& env) {
  const std::size_t server_limit = env.options.max_body_bytes;
  if (!env.options.body_limit) return server_limit;
  try {
    if (auto limit = env.options.body_limit(request)) return std::min(*limit, server_limit);
  } catch (const std::exception& e) {
    logError(env, fmt::format("http: body limit of {} {} threw: {}", request.method, request.path,
                              e.what()));
  }
  return server_limit;
}

// Reads the body of a request whose head is read, within its route's limit and the body
// deadline. nullopt when the body arrived; otherwise the status to answer, 0 for none.
std::optional<int> readBody(SocketStream& stream, beast::flat_buffer& buffer, Parser& parser,
                            Request& request, const ConnectionEnv& env) {
  const std::size_t limit = bodyLimit(request, env);
  // The parser compares a declared length with its limit only while it reads the head.
  if (parser.content_length() && *parser.content_length() > limit) {
    return StatusRequestEntityTooLarge;
  }
  parser.body_limit(limit);
  if (expectsContinue(parser) && !stream.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return 0;
  stream.SetReadDeadline(SocketStream::Clock::now() + env.options.body_timeout);
  beast::error_code ec;
  bhttp::read(stream, buffer, parser, ec);
  if (ec) return statusForReadError(ec).value_or(0);
  request.body = std::move(parser.get().body());
  return std::nullopt;
}

// Runs the handler; answers whether the connection may carry another request.
bool serveRequest(SocketStream& stream, Request& request, bool keep_alive,
                  const ConnectionEnv& env) {
  ConnWriter writer([&stream](std::string_view bytes) { return stream.WriteAll(bytes); },
                    {.head_request = request.method == "HEAD",
                     .version = request.version,
                     .keep_alive = keep_alive});
  std::stop_source stop;
  request.stop = stop.get_token();
  {
    WatchGuard watch(env.watcher, stream.Fd(), stop);
    try {
      env.handler(request, writer);
    } catch (const std::exception& e) {
      logError(env, fmt::format("http: handler of {} {} threw: {}", request.method, request.path,
                                e.what()));
      if (writer.HeadSent()) return false;
      writer.Discard();
      Error(writer, StatusText(StatusInternalServerError), StatusInternalServerError);
    } catch (...) {
      logError(env, fmt::format("http: handler of {} {} threw", request.method, request.path));
      if (writer.HeadSent()) return false;
      writer.Discard();
      Error(writer, StatusText(StatusInternalServerError), StatusInternalServerError);
    }
  }
  return writer.Finish();
}

}  // namespace

void ServeConnection(int fd, const std::string& remote_address, ConnectionSlot& slot,
                     const ConnectionEnv& env) {
  const ServerOptions& options = env.options;
  SocketStream stream(fd);
  stream.SetWriteProgressTimeout(options.idle_timeout);
  beast::flat_buffer buffer;
  // A new connection's first head is due from its start; idle_timeout caps the wait as well.
  const auto head_time = std::min(options.header_timeout, options.idle_timeout);
  SocketStream::Clock::time_point head_start = slot.Admitted();
  for (;;) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        options.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(options.max_body_bytes);

    beast::error_code ec;
    stream.SetReadDeadline(head_start + head_time);
    bhttp::read_header(stream, buffer, parser, ec);
    if (ec) {
      if (auto status = statusForReadError(ec)) rejectAndClose(stream, *status);
      return;
    }
    // From here the connection is not idle: no eviction, and no deadline while the handler runs.
    if (!slot.MarkBusy()) return;
    if (auto status = CheckHead(parser.get())) return rejectAndClose(stream, *status);

    Request request = RequestFromHead(parser.get(), remote_address);
    if (!ParseTarget(request.target, request)) return rejectAndClose(stream, StatusBadRequest);
    if (!parser.is_done()) {
      if (auto status = readBody(stream, buffer, parser, request, env)) {
        if (*status != 0) rejectAndClose(stream, *status);
        return;
      }
    }
    // A server that is shutting down tells the client not to send another request.
    bool keep_alive = parser.get().keep_alive() && !slot.Ending();
    if (!serveRequest(stream, request, keep_alive, env)) return;

    if (!slot.MarkIdle()) return;
    // Between requests the wait for the next one is idle_timeout; its head is then due within
    // head_time of its first byte. A pipelined request is in the buffer already.
    if (buffer.size() == 0 &&
        !stream.WaitReadable(SocketStream::Clock::now() + options.idle_timeout)) {
      return;
    }
    head_start = SocketStream::Clock::now();
  }
}

}  // namespace skyvane::http
