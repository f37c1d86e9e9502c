#include "lib/http/headers.h"

#include <algorithm>

#include "lib/text/text.h"

namespace skyvane::http {

namespace {}  // namespace

bool EqualFold(std::string_view a, std::string_view b) { return text::EqualFold(a, b); }

std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : entries_) {
    if (EqualFold(key, name)) values.push_back(value);
  }
  return values;
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(entries_, [&](const Entry& e) { return EqualFold(e.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualFold(e.first, name); });
}

}  // namespace skyvane::http
