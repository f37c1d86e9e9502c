#pragma once

// Splitting a command line into words the way a POSIX shell does, without running anything.

#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::compose {

// Words separated by blanks; single quotes keep everything literally, double quotes keep all but
// `\"`, `\\`, `\$` and `` \` ``, a backslash outside quotes keeps the next character. An unclosed
// quote is an error. "" and '' make an empty word.
Result<std::vector<std::string>> SplitWords(std::string_view line);

}  // namespace skyvane::compose
