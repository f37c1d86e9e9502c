#pragma once

// Splitting a request target into its path and query.

#include <string_view>

#include "lib/error/error.h"
#include "lib/http/request.h"

namespace skyvane::http {

// Fills path, raw_path, raw_query and query from target (origin form "/p?q", absolute form
// "http://host/p?q", or "*"); an error for anything else or a broken percent escape.
Status ParseTarget(std::string_view target, Request& request);

}  // namespace skyvane::http
