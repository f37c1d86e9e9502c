#include "lib/http/conditional.h"

#include <optional>

#include "lib/http/http_date.h"

namespace skyvane::http {

namespace {

using Clock = std::chrono::system_clock;

enum class Cond { None, True, False };

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isZero(Clock::time_point t) { return t == Clock::time_point{}; }

Clock::time_point toSeconds(Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

// Whether any tag of a list ("*", W/"a", "b") matches; weak comparison ignores the W/ prefix.
bool listMatches(std::string_view list, std::string_view etag, bool weak) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view tag = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (tag == "*") return true;
    bool tag_weak = tag.starts_with("W/");
    bool our_weak = etag.starts_with("W/");
    if (tag_weak) tag.remove_prefix(2);
    std::string_view ours = our_weak ? etag.substr(2) : etag;
    if (ours.empty() || (!weak && (tag_weak || our_weak))) continue;
    if (tag == ours) return true;
  }
  return false;
}

Cond ifMatch(const Request& r, std::string_view etag) {
  std::string header = r.headers.Get("If-Match");
  if (header.empty()) return Cond::None;
  return listMatches(header, etag, false) ? Cond::True : Cond::False;
}

Cond ifUnmodifiedSince(const Request& r, Clock::time_point mod_time) {
  std::string header = r.headers.Get("If-Unmodified-Since");
  if (header.empty() || isZero(mod_time)) return Cond::None;
  auto t = ParseHttpDate(header);
  if (!t) return Cond::None;
  return toSeconds(mod_time) <= *t ? Cond::True : Cond::False;
}

Cond ifNoneMatch(const Request& r, std::string_view etag) {
  std::string header = r.headers.Get("If-None-Match");
  if (header.empty()) return Cond::None;
  return listMatches(header, etag, true) ? Cond::False : Cond::True;
}

Cond ifModifiedSince(const Request& r, Clock::time_point mod_time) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::None;
  std::string header = r.headers.Get("If-Modified-Since");
  if (header.empty() || isZero(mod_time)) return Cond::None;
  auto t = ParseHttpDate(header);
  if (!t) return Cond::None;
  return toSeconds(mod_time) <= *t ? Cond::False : Cond::True;
}

}  // namespace

Precondition CheckPreconditions(const Request& request, std::string_view etag,
                                Clock::time_point mod_time) {
  Cond match = ifMatch(request, etag);
  if (match == Cond::None) match = ifUnmodifiedSince(request, mod_time);
  if (match == Cond::False) return Precondition::PreconditionFailed;
  switch (ifNoneMatch(request, etag)) {
    case Cond::False:
      if (request.method == "GET" || request.method == "HEAD") return Precondition::NotModified;
      return Precondition::PreconditionFailed;
    case Cond::None:
      if (ifModifiedSince(request, mod_time) == Cond::False) return Precondition::NotModified;
      break;
    case Cond::True:
      break;
  }
  return Precondition::Proceed;
}

bool RangeStillValid(const Request& request, std::string_view etag, Clock::time_point mod_time) {
  std::string header = request.headers.Get("If-Range");
  if (header.empty()) return true;
  std::string_view value = trim(header);
  if (value.starts_with('"') || value.starts_with("W/")) {
    // If-Range needs a strong match.
    return !value.starts_with("W/") && !etag.starts_with("W/") && value == etag;
  }
  if (isZero(mod_time)) return false;
  auto t = ParseHttpDate(value);
  return t && toSeconds(mod_time) == *t;
}

bool NotModifiedSince(const Request& request, Clock::time_point mod_time) {
  return ifModifiedSince(request, mod_time) == Cond::False;
}

}  // namespace skyvane::http
