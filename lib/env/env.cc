#include "lib/env/env.h"

#include <charconv>
#include <cstdlib>

namespace skyvane::env {

std::string Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string GetOr(const char* name, std::string_view fallback) {
  std::string value = Get(name);
  return value.empty() ? std::string(fallback) : value;
}

namespace {

// Milliseconds per unit; 0 for an unknown unit.
long long unitMillis(std::string_view unit) {
  if (unit == "ms") return 1;
  if (unit == "s") return 1000;
  if (unit == "m") return 60'000;
  if (unit == "h") return 3'600'000;
  return 0;
}

}  // namespace

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  if (text.empty()) return Fail("empty duration");
  long long total = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    long long number = 0;
    auto [next, ec] = std::from_chars(p, end, number);
    if (ec != std::errc() || number < 0) return Fail("invalid duration \"" + std::string(text) + "\"");
    const char* unitStart = next;
    while (next < end && (*next < '0' || *next > '9')) ++next;
    long long factor = unitMillis(std::string_view(unitStart, next - unitStart));
    if (factor == 0) return Fail("invalid duration \"" + std::string(text) + "\"");
    total += number * factor;
    p = next;
  }
  return std::chrono::milliseconds(total);
}

std::chrono::milliseconds DurationOr(const char* name, std::chrono::milliseconds fallback) {
  std::string value = Get(name);
  if (value.empty()) return fallback;
  auto parsed = ParseDuration(value);
  return parsed ? *parsed : fallback;
}

long long IntegerOr(const char* name, long long fallback) {
  std::string value = Get(name);
  long long number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || number < 0) {
    return fallback;
  }
  return number;
}

}  // namespace skyvane::env
