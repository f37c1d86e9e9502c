#pragma once

#include <string>
#include <string_view>

namespace skyvane::http {

// A strong entity tag derived from the bytes alone ("\"0123456789abcdef\""), so a file keeps its
// tag across restarts and builds as long as its content does not change.
std::string ContentTag(std::string_view data);

}  // namespace skyvane::http
