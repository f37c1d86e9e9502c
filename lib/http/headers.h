#pragma once

// An ordered list of header fields with case-insensitive names, keeping
// the order in which fields were added.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skyvane::http {

// Case-insensitive ASCII comparison, as header names require.
bool EqualFold(std::string_view a, std::string_view b);

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // First value of that name, empty when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace skyvane::http
