#include "base/api/common/error_response.h"

#include <utility>

#include "lib/json/json.h"

namespace skyvane::api::common {

std::string EncodeErrorResponse(const ErrorResponse& response) {
  std::string out = "{\"message\":";
  out += json::Encode(response.Message);
  if (response.InnerError) out += ",\"innerError\":{}";
  out += "}\n";
  return out;
}

void WriteErrorResponse(http::ResponseWriter& w, int status, const ErrorResponse& response) {
  if (!w.Header().Has("Content-Type")) w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(EncodeErrorResponse(response));
}

void WriteError(http::ResponseWriter& w, int status, std::string message) {
  WriteErrorResponse(w, status, ErrorResponse{std::move(message), std::nullopt});
}

void WriteError(http::ResponseWriter& w, int status, std::string message, Error inner) {
  WriteErrorResponse(w, status, ErrorResponse{std::move(message), std::move(inner)});
}

void WriteStoreError(http::ResponseWriter& w, std::string message, Error inner) {
  // A database that cannot serve now (pool exhausted, server down, a lock or statement limit
  // reached) is told as such, so clients retry instead of reporting a fault; the message stays
  // the handler's own.
  const bool unavailable = inner.Is(ErrorKind::Unavailable) || inner.Is(ErrorKind::TimedOut);
  WriteError(w, unavailable ? http::StatusServiceUnavailable : http::StatusInternalServerError,
             std::move(message), std::move(inner));
}

}  // namespace skyvane::api::common
