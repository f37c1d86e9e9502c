#pragma once

// Time limits of satellite exchanges, read from the environment each time an exchange starts so
// a changed setting applies to the next request.

#include <chrono>

namespace skyvane::protocol {

// SATELLITE_CONNECT_TIMEOUT: bound on opening a connection (default 10s).
std::chrono::milliseconds ConnectTimeout();

// SATELLITE_READ_TIMEOUT: bound on waiting for the next line of a plain answer and on each wait
// while writing a request (default 120s).
std::chrono::milliseconds ReadTimeout();

}  // namespace skyvane::protocol
