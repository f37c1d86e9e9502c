#pragma once

// The error document of the HTTP APIs: {"message": <text>, "innerError": <error>}, with
// "innerError" left out when there is no underlying error.

#include <optional>
#include <string>

#include "lib/error/error.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::common {

struct ErrorResponse {
  std::string Message;
  std::optional<Error> InnerError;
};

// The document with its closing line feed. An inner error is written as an object of its
// public fields; our errors have none, so it is {}: its text stays in the logs, where internal
// details (SQL, addresses) belong, and clients only learn that there was a cause.
std::string EncodeErrorResponse(const ErrorResponse& response);

// Writes the status, then the document. Sets the JSON content type unless one is set already.
void WriteErrorResponse(http::ResponseWriter& w, int status, const ErrorResponse& response);

// The common shapes: a message alone, or a message with its cause.
void WriteError(http::ResponseWriter& w, int status, std::string message);
void WriteError(http::ResponseWriter& w, int status, std::string message, Error inner);

// The status for the failure of a store call: 503 when the database cannot serve now
// (unavailable, or a lock or statement limit reached), so clients retry instead of reporting a
// fault; else 500.
int StoreErrorStatus(const Error& error);

// Writes the failure of a store call with StoreErrorStatus.
void WriteStoreError(http::ResponseWriter& w, std::string message, Error inner);

}  // namespace skyvane::api::common
