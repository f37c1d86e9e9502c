#pragma once

// Reading the process environment. Unset and empty mean the same everywhere: the default. Only
// the configuration reads it, once at start.

#include <string>
#include <string_view>

namespace skyvane::env {

// The value of the variable, or an empty text when it is unset.
std::string Get(const char* name);

// The value of the variable, or `fallback` when it is unset or empty.
std::string GetOr(const char* name, std::string_view fallback);

}  // namespace skyvane::env
