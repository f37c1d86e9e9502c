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
  // A line break inside the text would end the field early; each line gets its own "data:".
  std::size_t start = 0;
  for (;;) {
    std::size_t end = data.find('\n', start);
    std::string_view line = data.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    event.append("data: ").append(line).push_back('\n');
    if (end == std::string_view::npos) break;
    start = end + 1;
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
