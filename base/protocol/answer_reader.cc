#include "base/protocol/answer_reader.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/logging/logging.h"
#include "base/protocol/constants.h"
#include "base/protocol/errors.h"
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

Result<PlainAnswer> ReadPlainAnswer(LineReader& reader) {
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

Status ReadStreamingAnswer(LineReader& reader, sync::Channel<std::string>& output,
                           std::stop_token stop, EndLine end) {
  auto canceledOr = [&stop](Error err) {
    return std::unexpected(stop.stop_requested() ? ErrCanceled : std::move(err));
  };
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
