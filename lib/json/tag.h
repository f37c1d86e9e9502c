#pragma once

#include <string_view>

namespace skyvane::json {

// A field's JSON tag: "key", "key,omitempty", ",omitempty" (the member's name as key), "" (the
// member's name) or "-" (never encoded or decoded; "-," names the key "-").
struct Tag {
  std::string_view key{};
  bool omitEmpty = false;
  bool skip = false;
};

constexpr Tag ParseTag(std::string_view tag, std::string_view member) {
  if (tag == "-") return Tag{.skip = true};
  const size_t comma = tag.find(',');
  Tag parsed{.key = tag.substr(0, comma)};
  if (parsed.key.empty()) parsed.key = member;
  for (std::string_view rest = comma == std::string_view::npos ? "" : tag.substr(comma + 1);
       !rest.empty();) {
    const size_t next = rest.find(',');
    if (rest.substr(0, next) == "omitempty") parsed.omitEmpty = true;
    rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
  }
  return parsed;
}

}  // namespace skyvane::json
