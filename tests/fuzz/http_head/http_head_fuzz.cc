// Feeds arbitrary bytes to the server's reading of a request head: Beast's parser with the
// server's header limit, then our own code that reads what it parsed, as the connection and the
// handlers do: the head checks, the target split into path and query, the query values, the
// path cleaning, and the header values the file server and its callers read (Accept-Encoding,
// Range, the conditional headers and their dates). None may crash, hang or leak.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/http/accept_encoding.h"
#include "lib/http/byte_range.h"
#include "lib/http/conditional.h"
#include "lib/http/http_date.h"
#include "lib/http/request.h"
#include "lib/http/request_head.h"
#include "lib/http/target.h"
#include "lib/http/url_path.h"

namespace {

using namespace skyvane;
namespace bhttp = boost::beast::http;

void readQuery(const http::Request& request) {
  for (const auto& [name, value] : request.query) (void)request.query.Values(name);
  (void)request.Query("token");
}

void readPath(const http::Request& request) {
  const std::string clean = http::CleanPath(request.path.empty() ? "/" : request.path);
  if (clean.empty() || clean[0] != '/') __builtin_trap();
  // An escaped path decodes to itself: redirects to the clean path keep their meaning.
  std::optional<std::string> back = http::PercentDecode(http::PathEscape(clean), false);
  if (!back || *back != clean) __builtin_trap();
}

void readHeaders(const http::Request& request) {
  static constexpr std::string_view codings[] = {"br", "gzip"};
  (void)http::ChooseEncoding(request.Header("Accept-Encoding"), std::span(codings));
  auto ranges = http::ParseRange(request.Header("Range"), 100000);
  if (ranges) {
    for (const http::ByteRange& range : *ranges) {
      if (range.length == 0 || range.start + range.length > 100000) __builtin_trap();
    }
  }
  const std::chrono::system_clock::time_point modified{std::chrono::seconds(1765843200)};
  (void)http::CheckPreconditions(request, "\"0123456789abcdef\"", modified);
  (void)http::RangeStillValid(request, "\"0123456789abcdef\"", modified);
  if (auto date = http::ParseHttpDate(request.Header("If-Modified-Since"))) {
    (void)http::FormatHttpDate(*date);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.eager(false);
  boost::beast::error_code ec;
  std::size_t offset = 0;
  // Beast takes what it can of the buffer at each call, as the connection's reads hand it over.
  while (!parser.is_header_done() && offset < size) {
    const std::size_t used = parser.put(boost::asio::buffer(data + offset, size - offset), ec);
    if (ec == bhttp::error::need_more) break;
    if (ec || used == 0) return 0;
    offset += used;
  }
  if (!parser.is_header_done()) return 0;
  if (http::CheckHead(parser.get())) return 0;
  http::Request request = http::RequestFromHead(parser.get(), "192.0.2.1:40000");
  if (!http::ParseTarget(request.target, request)) return 0;
  readQuery(request);
  readPath(request);
  readHeaders(request);
  return 0;
}
