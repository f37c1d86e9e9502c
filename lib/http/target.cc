/*
 * Splits a request target into the Request's path and query fields. An absolute-form target is cut
 * down to its path and query, and an asterisk-form target is stored as is.
 */
#include "lib/http/target.h"

#include "lib/http/url_path.h"

namespace skyvane::http {

namespace {

// The path-and-query part of an absolute-form target, "/" when it has no path.
std::string_view stripScheme(std::string_view target) {
  std::size_t scheme_end = target.find("://");
  std::string_view rest = target.substr(scheme_end + 3);
  std::size_t path_start = rest.find_first_of("/?");
  if (path_start == std::string_view::npos) return "/";
  return rest.substr(path_start);
}

bool hasHttpScheme(std::string_view target) {
  std::size_t colon = target.find("://");
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = target.substr(0, colon);
  return EqualFold(scheme, "http") || EqualFold(scheme, "https");
}

}  // namespace

Status ParseTarget(std::string_view target, Request& request) {
  if (target == "*") {
    request.path = request.raw_path = "*";
    return {};
  }
  if (hasHttpScheme(target)) {
    target = stripScheme(target);
  } else if (target.empty() || target.front() != '/') {
    return Fail("invalid request target");
  }
  // The fragment is cut before the query is split off.
  target = target.substr(0, target.find('#'));
  std::size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  if (raw_path.empty()) raw_path = "/";
  auto path = PercentDecode(raw_path, false);
  if (!path) return Fail("invalid URL escape");
  request.raw_path = std::string(raw_path);
  request.path = std::move(*path);
  // Without a '?', raw_query and query keep whatever the request already held.
  if (question != std::string_view::npos) {
    request.raw_query = std::string(target.substr(question + 1));
    request.query = QueryValues::Parse(request.raw_query);
  }
  return {};
}

}  // namespace skyvane::http
