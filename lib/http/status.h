/*
 * Names the HTTP status codes the server and its handlers answer with, as plain ints, and declares
 * StatusText, which gives the reason phrase for a code; a code without one yields an empty phrase.
 */
#pragma once

#include <string_view>

namespace skyvane::http {

// The interim answer to a request that asked for it with Expect; the body timeout starts once it
// is sent.
inline constexpr int StatusContinue = 100;
inline constexpr int StatusOK = 200;
inline constexpr int StatusCreated = 201;
inline constexpr int StatusAccepted = 202;
inline constexpr int StatusNoContent = 204;
inline constexpr int StatusPartialContent = 206;
inline constexpr int StatusMovedPermanently = 301;
inline constexpr int StatusFound = 302;
inline constexpr int StatusNotModified = 304;
inline constexpr int StatusBadRequest = 400;
inline constexpr int StatusUnauthorized = 401;
inline constexpr int StatusForbidden = 403;
inline constexpr int StatusNotFound = 404;
inline constexpr int StatusMethodNotAllowed = 405;
inline constexpr int StatusConflict = 409;
inline constexpr int StatusPreconditionFailed = 412;
// The answer to a body over max_body_bytes or over the route's own body_limit.
inline constexpr int StatusRequestEntityTooLarge = 413;
inline constexpr int StatusRequestedRangeNotSatisfiable = 416;
inline constexpr int StatusUnprocessableEntity = 422;
inline constexpr int StatusInternalServerError = 500;
inline constexpr int StatusNotImplemented = 501;
inline constexpr int StatusBadGateway = 502;
// Also the answer to a new connection refused at a full connection cap.
inline constexpr int StatusServiceUnavailable = 503;
inline constexpr int StatusGatewayTimeout = 504;

// The reason phrase of a status code ("Not Found"), empty for codes without one.
std::string_view StatusText(int status);

}  // namespace skyvane::http
