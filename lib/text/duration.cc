#include "lib/text/duration.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

namespace skyvane::text {
namespace {

// Milliseconds per unit; 0 for an unknown unit.
double unitMillis(std::string_view unit) {
  if (unit == "ns") return 1e-6;
  if (unit == "us" || unit == "µs") return 1e-3;
  if (unit == "ms") return 1;
  if (unit == "s") return 1e3;
  if (unit == "m") return 60e3;
  if (unit == "h") return 3600e3;
  return 0;
}

}  // namespace

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  if (text == "0") return std::chrono::milliseconds(0);
  const auto invalid = [&] {
    return Fail(ErrorKind::InvalidInput, fmt::format("invalid duration \"{}\"", text));
  };
  if (text.empty()) return invalid();
  double total = 0;
  std::string_view s = text;
  while (!s.empty()) {
    double number = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
    if (ec != std::errc() || number < 0) return invalid();
    s.remove_prefix(end - s.data());
    const std::string_view unit = s.substr(0, s.find_first_of("0123456789."));
    const double scale = unitMillis(unit);
    if (scale == 0) return invalid();
    s.remove_prefix(unit.size());
    total += number * scale;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(total));
}

}  // namespace skyvane::text
