/*
 * Turns a head that Beast has parsed into a verdict and a Request: CheckHead refuses heads the
 * parser accepts but this server will not serve, and RequestFromHead copies the method, target,
 * version, header fields and peer address.
 */
#include "lib/http/request_head.h"

#include <boost/beast/http/field.hpp>

#include "lib/http/status.h"

namespace skyvane::http {

namespace bhttp = boost::beast::http;

std::optional<int> CheckHead(const bhttp::request_header<>& head) {
  // Beast stores 1.1 as 11 and 1.0 as 10, so any 1.x gives 1 here, while 20 gives 2 and answers
  // 505.
  if (head.version() / 10 != 1) return 505;
  if (head.version() >= 11 && head.find(bhttp::field::host) == head.end()) {
    return StatusBadRequest;
  }
  // Both framings at once is how requests get smuggled past proxies.
  if (head.find(bhttp::field::transfer_encoding) != head.end() &&
      head.find(bhttp::field::content_length) != head.end()) {
    return StatusBadRequest;
  }
  return {};
}

Request RequestFromHead(const bhttp::request_header<>& head, const std::string& remote) {
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  request.version = static_cast<int>(head.version());
  for (const auto& field : head) request.headers.Add(field.name_string(), field.value());
  request.remote_address = remote;
  return request;
}

}  // namespace skyvane::http
