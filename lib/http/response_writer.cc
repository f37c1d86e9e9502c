/*
 * Plain-text error answers built only from the ResponseWriter interface.
 */
#include "lib/http/response_writer.h"

#include <string>

namespace skyvane::http {

void Error(ResponseWriter& w, std::string_view message, int status) {
  // Drops a length a handler set earlier, since it would not match this body.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  w.Write(body);
}

void NotFound(Request&, ResponseWriter& w) { Error(w, "404 page not found", StatusNotFound); }

}  // namespace skyvane::http
