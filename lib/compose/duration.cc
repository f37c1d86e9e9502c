#include "lib/compose/duration.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace skyvane::compose {
namespace {

// Longest names first, so "ms" is not read as "m".
constexpr std::array<std::pair<std::string_view, int64_t>, 8> Units{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool digit(char c) { return c >= '0' && c <= '9'; }

// The unit at the front of s and its length; 0 when there is none.
std::pair<int64_t, std::size_t> unitAt(std::string_view s) {
  for (const auto& [name, scale] : Units) {
    if (s.starts_with(name) && name.size() > 1) return {scale, name.size()};
  }
  for (const auto& [name, scale] : Units) {
    if (s.starts_with(name)) return {scale, name.size()};
  }
  return {0, 0};
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return Fail(ErrorKind::InvalidInput, fmt::format("invalid duration \"{}\": {}", text, why));
  };
  std::string_view s = text;
  bool negative = false;
  if (s.starts_with('-') || s.starts_with('+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid("it is empty");
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  int64_t total = 0;
  while (!s.empty()) {
    // Whole part and fraction, as digits; the fraction keeps at most 18 digits.
    int64_t whole = 0;
    int64_t fraction = 0;
    int64_t fractionScale = 1;
    bool any = false;
    bool overflow = false;
    for (; !s.empty() && digit(s[0]); s.remove_prefix(1), any = true) {
      if (whole > (Max - 9) / 10) overflow = true;
      if (!overflow) whole = whole * 10 + (s[0] - '0');
    }
    if (s.starts_with('.')) {
      s.remove_prefix(1);
      for (; !s.empty() && digit(s[0]); s.remove_prefix(1), any = true) {
        if (fractionScale < 1'000'000'000'000'000'000) {
          fraction = fraction * 10 + (s[0] - '0');
          fractionScale *= 10;
        }
      }
    }
    if (!any) return invalid("a number is missing");
    auto [scale, length] = unitAt(s);
    if (length == 0)
      return invalid(s.empty() ? "a unit is missing (for example 30s)" : "unknown unit");
    s.remove_prefix(length);
    if (overflow || whole > Max / scale) return invalid("it is too long");
    int64_t part = whole * scale;
    // The fraction's share below a nanosecond is dropped.
    const auto frac = static_cast<int64_t>(static_cast<long double>(fraction) * scale /
                                           static_cast<long double>(fractionScale));
    if (frac > Max - part) return invalid("it is too long");
    part += frac;
    if (total > Max - part) return invalid("it is too long");
    total += part;
  }
  return std::chrono::nanoseconds(negative ? -total : total);
}

}  // namespace skyvane::compose
