#include "lib/dbmap/tag.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <vector>

#include "lib/text/text.h"

namespace skyvane::dbmap {
namespace {

std::vector<std::string_view> splitCommas(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto comma = s.find(',');
    parts.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    s.remove_prefix(comma + 1);
  }
}

Status applyOption(ColumnOptions& c, std::string_view option, std::string_view fieldName) {
  const auto colon = option.find(':');
  const std::string_view key = option.substr(0, colon);
  const bool hasValue = colon != std::string_view::npos;
  const std::string_view value = hasValue ? option.substr(colon + 1) : std::string_view();

  if (key == "size" || key == "default") {
    if (!hasValue) {
      return Fail(fmt::format("missing option value for option {} on field {}", key, fieldName));
    }
    if (key == "default") {
      c.defaultValue = std::string(value);
      return {};
    }
    const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), c.maxSize);
    if (ec != std::errc() || p != value.data() + value.size()) {
      return Fail(fmt::format("invalid size {} on field {}", value, fieldName));
    }
    return {};
  }
  bool* flag = key == "primarykey"      ? &c.primaryKey
               : key == "autoincrement" ? &c.autoIncrement
               : key == "notnull"       ? &c.notNull
               : key == "unique"        ? &c.unique
                                        : nullptr;
  if (!flag)
    return Fail(fmt::format("Unrecognized tag option for field {}: {}", fieldName, option));
  if (hasValue) {
    return Fail(fmt::format("unexpected option value for option {} on field {}", key, fieldName));
  }
  *flag = true;
  return {};
}

}  // namespace

Result<ColumnOptions> ParseColumnTag(std::string_view tag, std::string_view fieldName) {
  const auto parts = splitCommas(tag);
  ColumnOptions c;
  c.name = std::string(parts[0].empty() ? fieldName : parts[0]);
  c.transient = parts[0] == "-";
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string_view option = text::TrimSpace(parts[i]);
    if (option.empty()) continue;
    if (auto st = applyOption(c, option, fieldName); !st) return std::unexpected(st.error());
  }
  return c;
}

}  // namespace skyvane::dbmap
