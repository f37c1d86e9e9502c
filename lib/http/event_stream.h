#pragma once

// Server-sent events: the stream's headers, then one "data: <text>\n\n" event per Send, flushed
// at once. Text with line breaks (CR, LF or CRLF) is sent as several data lines, which the
// browser joins again with LF.

#include <string_view>

#include "lib/http/response_writer.h"

namespace skyvane::http {

class EventStream {
 public:
  // Sets Content-Type text/event-stream, Cache-Control no-cache and Connection keep-alive, and
  // sends the head.
  explicit EventStream(ResponseWriter& writer);

  // Answers false once the client is gone.
  bool Send(std::string_view data);

  // A comment line (": <text>"), which the browser ignores. Sent now and then on a quiet stream,
  // it keeps proxies from cutting the connection as idle. Answers false once the client is gone.
  bool Comment(std::string_view text);

 private:
  ResponseWriter& writer_;
};

}  // namespace skyvane::http
