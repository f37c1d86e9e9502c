/*
 * Renders an error record as alert text and keeps it within byte limits. FormatAlert lays out the
 * time, message, source and attributes, and Truncate cuts text at a UTF-8 boundary and appends a
 * size marker. BoundedCopy shrinks a record before it is queued. AlertText reserves room for the
 * repeat count before truncating, so the count is never cut off.
 */
#include "base/logging/alert.h"

#include <fmt/format.h>

#include <ctime>

#include "base/logging/source_path.h"
#include "base/logging/text_format.h"

namespace skyvane::logging {
namespace {

std::string alertTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // Uses the host's local time through the reentrant localtime_r; tm_year counts from 1900 and
  // tm_mon from 0, hence the offsets.
  localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The largest length up to `at` that does not split a UTF-8 character.
std::size_t characterBoundary(std::string_view text, std::size_t at) {
  // Steps back over continuation bytes (10xxxxxx) so the cut lands before a lead byte: for "é" (C3
  // A9) and at=1, byte A9 is a continuation byte, so at becomes 0.
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    --at;
  }
  return at;
}

}  // namespace

std::string FormatAlert(const Record& record) {
  std::string text = fmt::format("Time: {}\nMessage: {}\nSource: {}@{}:{}", alertTime(record.time),
                                 record.message, record.where.function_name(),
                                 RepositoryPath(record.where.file_name()), record.where.line());
  for (const Attr& attr : record.attrs) {
    text += fmt::format(" - {}={}", attr.key, ValueText(attr.value));
  }
  return text;
}

std::string Truncate(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  const std::string marker = fmt::format("... [truncated from {} bytes]", text.size());
  // When the marker alone fills maxBytes, the text is cut plainly without it, for example with
  // maxBytes 10 and a marker of about 30 bytes.
  if (marker.size() >= maxBytes)
    return std::string(text.substr(0, characterBoundary(text, maxBytes)));
  // Example: a 5000-byte text with maxBytes 4096 gets the 31-byte marker "... [truncated from 5000
  // bytes]", so at most 4065 bytes of text are kept.
  std::string out(text.substr(0, characterBoundary(text, maxBytes - marker.size())));
  return out + marker;
}

Record BoundedCopy(const Record& record, std::size_t maxValueBytes, std::size_t maxTextBytes) {
  Record copy{.time = record.time,
              .level = record.level,
              .message = Truncate(record.message, maxValueBytes),
              .where = record.where,
              .attrs = {}};
  std::size_t size = copy.message.size();
  for (const Attr& attr : record.attrs) {
    // Past the bound the text is cut anyway; copying more would only cost memory.
    if (size > maxTextBytes) break;
    const auto* text = std::get_if<std::string>(&attr.value);
    Attr bounded = text ? Attr(attr.key, Truncate(*text, maxValueBytes)) : attr;
    bounded.key = Truncate(attr.key, maxValueBytes);
    // The 4 bytes cover the " - " and "=" that FormatAlert adds around each attribute. The
    // attribute that crosses maxTextBytes is still kept; only the later ones are skipped.
    size += bounded.key.size() + ValueText(bounded.value).size() + 4;
    copy.attrs.push_back(std::move(bounded));
  }
  return copy;
}

std::string AlertText(const Record& record, std::uint64_t repeated, std::size_t maxTextBytes) {
  const std::string count = repeated > 0 ? fmt::format(" - repeated={}", repeated) : "";
  // When the count alone is longer than the limit, room is 0, Truncate yields an empty text, and
  // only the count remains.
  const std::size_t room = maxTextBytes > count.size() ? maxTextBytes - count.size() : 0;
  return Truncate(FormatAlert(record), room) + count;
}

}  // namespace skyvane::logging
