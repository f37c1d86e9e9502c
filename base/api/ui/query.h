#pragma once

// Reading query values of the management API.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/http/request.h"

namespace skyvane::api::ui {

// The query value `name` as a whole decimal number (an optional sign, then digits), or
// `fallback` when it is absent, not such a number, or negative: a count or an offset below
// zero would only make the database refuse the query.
inline int64_t queryCount(const http::Request& r, std::string_view name, int64_t fallback) {
  std::string text = r.query.Get(name);
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0) {
    return fallback;
  }
  return value;
}

// Most rows one listing answers, whatever `limit` asks for: a page of the console, not the
// whole table in one answer.
inline constexpr int64_t MaxListLimit = 1000;

// The query value "limit" as queryCount reads it, at most MaxListLimit.
inline int64_t queryLimit(const http::Request& r, int64_t fallback) {
  return std::min(queryCount(r, "limit", fallback), MaxListLimit);
}

}  // namespace skyvane::api::ui
