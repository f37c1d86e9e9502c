#pragma once

// Conditional request headers (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since,
// If-Range) checked against a file's entity tag and modification time, so browsers revalidate
// the console's files cheaply.

#include <chrono>
#include <string_view>

#include "lib/http/request.h"

namespace skyvane::http {

enum class Precondition {
  Proceed,             // serve the file
  NotModified,         // answer 304
  PreconditionFailed,  // answer 412
};

Precondition CheckPreconditions(const Request& request, std::string_view etag,
                                std::chrono::system_clock::time_point mod_time);

// Whether a Range header may be honoured (If-Range absent or still matching).
bool RangeStillValid(const Request& request, std::string_view etag,
                     std::chrono::system_clock::time_point mod_time);

// Whether If-Modified-Since says the client's copy is current.
bool NotModifiedSince(const Request& request, std::chrono::system_clock::time_point mod_time);

}  // namespace skyvane::http
