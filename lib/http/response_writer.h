#pragma once

// The answer side of a handler (headers, status, body, flush for event streams) and the handler
// types.
//
// Without Flush the answer is buffered and sent with a Content-Length when the handler returns.
// A Flush sends the head and what was written so far; from then on the answer is chunked (unless
// the handler set Content-Length itself) and every later Flush pushes the bytes written since.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/http/headers.h"
#include "lib/http/request.h"
#include "lib/http/status.h"

namespace skyvane::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // Header fields of the answer; changes after WriteHeader have no effect.
  virtual Headers& Header() = 0;
  // Sets the status; only the first call counts. Write calls it with 200 when nobody did.
  virtual void WriteHeader(int status) = 0;
  // Answers false once the connection is gone.
  virtual bool Write(std::string_view data) = 0;
  virtual bool Flush() = 0;

  // The status set so far, 0 before WriteHeader or Write.
  virtual int Status() const = 0;
  virtual std::uint64_t BytesWritten() const = 0;
};

using Handler = std::function<void(Request&, ResponseWriter&)>;
// Wraps a handler; the first middleware added to a router runs outermost.
using Middleware = std::function<Handler(Handler)>;
// Picks the body limit of a request from its head (method, target, path, headers, peer) before
// the body is read; nullopt keeps the server's default.
using BodyLimitFunc = std::function<std::optional<std::size_t>(const Request&)>;

// Answers a plain-text error: the message and a line feed, the form the console shows as is.
void Error(ResponseWriter& w, std::string_view message, int status);
// The answer "404 page not found".
void NotFound(Request& r, ResponseWriter& w);

}  // namespace skyvane::http
