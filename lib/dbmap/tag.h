#pragma once

// The database tag of a record field: "column,option,option...". An empty column name means the
// field's own name; "-" marks a field that is not stored.

#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::dbmap {

struct ColumnOptions {
  std::string name;
  bool transient = false;
  bool primaryKey = false;
  bool autoIncrement = false;
  bool notNull = false;
  bool unique = false;
  int maxSize = 0;                          // size:<n>, for text columns
  std::optional<std::string> defaultValue;  // default:<literal SQL>, used on insert
};

// Parses the tag of field `fieldName`. Unknown options and options with a missing or unexpected
// value are registration failures.
Result<ColumnOptions> ParseColumnTag(std::string_view tag, std::string_view fieldName);

}  // namespace skyvane::dbmap
