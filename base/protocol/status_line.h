#pragma once

// The first line of an answer: a decimal status code, one space, one word.

#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::protocol {

struct StatusLine {
  int code = 0;
  std::string text;
};

// A decimal integer with an optional sign, as a status code is written. Fails with a
// number-parsing error naming the text, of kind Protocol.
Result<int> ParseStatusCode(std::string_view text);

// Fails with ErrInvalidResponseLine unless the line has exactly one space; a code that is not a
// number fails with the number-parsing error.
Result<StatusLine> ParseStatusLine(std::string_view line);

}  // namespace skyvane::protocol
