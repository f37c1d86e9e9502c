#pragma once

// A value as a refusal quotes it: printable ASCII only and at most 64 characters, so a hostile
// value can neither garble the answer nor make it long.

#include <string>
#include <string_view>

namespace skyvane::validation {

std::string Quoted(std::string_view value);

}  // namespace skyvane::validation
