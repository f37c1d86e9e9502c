#pragma once

// Variable references in compose values, resolved against the caller's variables only.

#include <map>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::compose {

using Variables = std::map<std::string, std::string, std::less<>>;

// The value with `$$`, `$NAME`, `${NAME}` and `${NAME<op>word}` replaced (op one of `:-`, `-`,
// `:?`, `?`, `:+`, `+`; the word may itself hold references). A variable that is not in
// `variables` is empty text. A `$` that starts none of these, an unclosed `${` and a required
// variable that is missing are errors.
Result<std::string> Interpolate(std::string_view value, const Variables& variables);

}  // namespace skyvane::compose
