#include "lib/http/request.h"

#include <algorithm>

#include "lib/http/url_path.h"

namespace skyvane::http {

QueryValues QueryValues::Parse(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    std::size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    // Like Go, a pair with a semicolon is dropped rather than split.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    values.Add(std::move(*key), std::move(*value));
  }
  return values;
}

std::string QueryValues::Get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name) return value;
  }
  return {};
}

std::vector<std::string> QueryValues::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : entries_) {
    if (key == name) values.push_back(value);
  }
  return values;
}

bool QueryValues::Has(std::string_view name) const {
  return std::ranges::any_of(entries_, [&](const Entry& e) { return e.first == name; });
}

void QueryValues::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

std::string Request::Var(std::string_view name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string{} : it->second;
}

}  // namespace skyvane::http
