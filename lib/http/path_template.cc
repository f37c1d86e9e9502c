#include "lib/http/path_template.h"

#include <fmt/format.h>

namespace skyvane::http {

Result<PathTemplate> PathTemplate::Parse(std::string_view text) {
  PathTemplate result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('{', pos);
    if (open != pos) {
      std::size_t end = open == std::string_view::npos ? text.size() : open;
      if (text.substr(pos, end - pos).find('}') != std::string_view::npos) {
        return Fail(fmt::format("unbalanced braces in '{}'", text));
      }
      result.tokens_.push_back({std::string(text.substr(pos, end - pos)), false, std::nullopt});
      pos = end;
      continue;
    }
    // Braces may nest inside a pattern, as in "{id:[0-9]{3}}".
    int depth = 0;
    std::size_t close = open;
    for (; close < text.size(); ++close) {
      if (text[close] == '{') ++depth;
      if (text[close] == '}' && --depth == 0) break;
    }
    if (close == text.size()) return Fail(fmt::format("unbalanced braces in '{}'", text));
    std::string_view inner = text.substr(open + 1, close - open - 1);
    std::size_t colon = inner.find(':');
    Token token{std::string(inner.substr(0, colon)), true, std::nullopt};
    if (token.text.empty()) return Fail(fmt::format("missing variable name in '{}'", text));
    if (colon != std::string_view::npos) {
      try {
        token.pattern.emplace(std::string(inner.substr(colon + 1)));
      } catch (const std::regex_error& e) {
        return Fail(fmt::format("bad pattern in '{}': {}", text, e.what()));
      }
    }
    result.tokens_.push_back(std::move(token));
    pos = close + 1;
  }
  return result;
}

bool PathTemplate::Match(std::string_view path, bool prefix, RouteVars& vars) const {
  RouteVars found;
  if (!matchFrom(0, path, 0, prefix, found)) return false;
  for (auto& [name, value] : found) vars.insert_or_assign(name, std::move(value));
  return true;
}

bool PathTemplate::matchFrom(std::size_t index, std::string_view path, std::size_t pos, bool prefix,
                             RouteVars& vars) const {
  if (index == tokens_.size()) return prefix || pos == path.size();
  const Token& token = tokens_[index];
  if (!token.variable) {
    if (path.substr(pos, token.text.size()) != token.text) return false;
    return matchFrom(index + 1, path, pos + token.text.size(), prefix, vars);
  }
  // Longest candidate first, as a greedy regex would take it.
  std::size_t longest = path.size();
  std::size_t shortest = pos;
  if (!token.pattern) {
    longest = std::min(path.find('/', pos), path.size());
    shortest = pos + 1;
  }
  for (std::size_t end = longest; end >= shortest && end != std::string_view::npos; --end) {
    std::string_view candidate = path.substr(pos, end - pos);
    if (token.pattern && !std::regex_match(candidate.begin(), candidate.end(), *token.pattern)) {
      if (end == 0) break;
      continue;
    }
    auto [it, inserted] = vars.insert_or_assign(token.text, std::string(candidate));
    if (matchFrom(index + 1, path, end, prefix, vars)) return true;
    vars.erase(it);
    if (end == 0) break;
  }
  return false;
}

}  // namespace skyvane::http
