#include "lib/http/event_stream.h"

#include <string>

namespace skyvane::http {

EventStream::EventStream(ResponseWriter& writer) : writer_(writer) {
  writer_.Header().Set("Content-Type", "text/event-stream");
  writer_.Header().Set("Cache-Control", "no-cache");
  writer_.Header().Set("Connection", "keep-alive");
  writer_.WriteHeader(StatusOK);
  writer_.Flush();
}

bool EventStream::Send(std::string_view data) {
  std::string event;
  event.reserve(data.size() + 8);
  // The browser ends a line at CR, LF or CRLF; a break left inside a field would start another
  // field ("event:", "id:") taken from the data. Each line gets its own "data:".
  for (;;) {
    const std::size_t end = data.find_first_of("\r\n");
    event.append("data: ").append(data.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    const bool crlf = data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n';
    data.remove_prefix(end + (crlf ? 2 : 1));
  }
  event.push_back('\n');
  return writer_.Write(event) && writer_.Flush();
}

bool EventStream::Comment(std::string_view text) {
  std::string comment(": ");
  // Only the first line: a line break would end the comment and start a field.
  comment.append(text.substr(0, text.find_first_of("\r\n"))).append("\n\n");
  return writer_.Write(comment) && writer_.Flush();
}

}  // namespace skyvane::http
