#pragma once

#include "lib/error/error.h"

namespace skyvane::base {

// Loads "../.env" then ".env" (never overriding what is set), sets up logging, the database
// (with migrations when `migrate`) and push messaging, and records the standalone flag.
Status Initialize(bool standalone, bool migrate);

// Prints the error and ends the process with a failure status. Not a log record: it raises no
// alert.
[[noreturn]] void Abort(const Error& error);

}  // namespace skyvane::base
