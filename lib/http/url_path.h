#pragma once

// Percent-decoding and path helpers shared by the server, the router and the file server.

#include <optional>
#include <string>
#include <string_view>

namespace skyvane::http {

// Decodes %XX escapes (and '+' as a space when plus_is_space); nullopt on a broken escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

// Escapes a path for use in a URL, keeping '/' and the unreserved characters.
std::string PathEscape(std::string_view path);

// The canonical form of a path that starts with '/' (no "//", "." or ".."), keeping a trailing
// slash, which the console's routes rely on.
std::string CleanPath(std::string_view path);

}  // namespace skyvane::http
