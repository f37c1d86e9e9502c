#pragma once

// A route's path template: literal text and variables "{name}" (one non-empty segment, i.e.
// [^/]+) or "{name:regex}" (the regex must match the variable's whole text).

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"
#include "lib/http/request.h"

namespace skyvane::http {

class PathTemplate {
 public:
  static Result<PathTemplate> Parse(std::string_view text);

  // Matches the whole path, or only its beginning when prefix is set, and adds the variables.
  bool Match(std::string_view path, bool prefix, RouteVars& vars) const;

 private:
  struct Token {
    std::string text;  // the literal, or the variable's name
    bool variable = false;
    std::optional<std::regex> pattern;
  };

  bool matchFrom(std::size_t token, std::string_view path, std::size_t pos, bool prefix,
                 RouteVars& vars) const;

  std::vector<Token> tokens_;
};

}  // namespace skyvane::http
