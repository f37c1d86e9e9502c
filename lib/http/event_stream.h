#pragma once

// Server-sent events: the stream's headers, then one "data: <text>\n\n" event per Send, flushed
// at once. Text with line breaks is sent as several data lines, which the browser joins again.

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

 private:
  ResponseWriter& writer_;
};

}  // namespace skyvane::http
