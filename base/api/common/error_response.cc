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

int StoreErrorStatus(const Error& error) {
  return IsTemporary(error) ? http::StatusServiceUnavailable : http::StatusInternalServerError;
}

void WriteStoreError(http::ResponseWriter& w, std::string message, Error inner) {
  const int status = StoreErrorStatus(inner);
  WriteError(w, status, std::move(message), std::move(inner));
}

}  // namespace skyvane::api::common
