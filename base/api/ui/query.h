#pragma once

// Reading query values of the management API.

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

}  // namespace skyvane::api::ui
