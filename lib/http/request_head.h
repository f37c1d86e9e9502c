#pragma once

// What the server makes of a request head once Beast has parsed it: the checks beyond the
// parser's own, and the Request the handlers see.

#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>

#include "lib/http/request.h"

namespace skyvane::http {

// The status that refuses a complete head (505 for a version other than 1.x, 400 for an
// HTTP/1.1 request without Host or with both framings), or nullopt to serve it.
std::optional<int> CheckHead(const boost::beast::http::request_header<>& head);

// The request with method, target, version and header fields of the head; the target is not
// parsed yet (see ParseTarget).
Request RequestFromHead(const boost::beast::http::request_header<>& head,
                        const std::string& remote);

}  // namespace skyvane::http
