#include "base/protocol/status_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/protocol/errors.h"

namespace skyvane::protocol {

Result<int> ParseStatusCode(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars alone would accept a leading '-' twice ("--1") and stop early on "12x".
  const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!allDigits) {
    return Fail(ErrorKind::Protocol, fmt::format("parsing \"{}\": invalid syntax", text));
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 2147483648LL ||
      (!negative && value > 2147483647LL)) {
    return Fail(ErrorKind::Protocol, fmt::format("parsing \"{}\": value out of range", text));
  }
  return static_cast<int>(negative ? -value : value);
}

Result<StatusLine> ParseStatusLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos) {
    return std::unexpected(ErrInvalidResponseLine);
  }
  Result<int> code = ParseStatusCode(line.substr(0, space));
  if (!code) return std::unexpected(code.error());
  return StatusLine{*code, std::string(line.substr(space + 1))};
}

}  // namespace skyvane::protocol
