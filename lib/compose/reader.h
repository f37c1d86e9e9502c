#pragma once

// Reading values out of a yaml-cpp tree with the compose rules: merge keys resolved, repeated
// keys refused, values interpolated, and the first failure kept with its line and path so that
// the caller can stop at a convenient point.

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/compose/compose.h"
#include "lib/compose/interpolate.h"

namespace skyvane::compose {

// Where a value sits: a chain of keys and list indexes from the top, turned into text only when
// a failure names it. Each link lives on the stack of the call that reads that level.
class Where {
 public:
  Where() = default;
  Where Key(std::string_view key) const { return Where(this, key, 0, false); }
  Where Index(std::size_t index) const { return Where(this, {}, index, true); }
  std::string Path() const;  // "services.web.ports[1]"

 private:
  Where(const Where* parent, std::string_view key, std::size_t index, bool isIndex)
      : parent_(parent), key_(key), index_(index), isIndex_(isIndex) {}

  const Where* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
  bool isIndex_ = false;
};

struct Entry {
  std::string key;
  YAML::Node value;
};

class Reader {
 public:
  explicit Reader(const Options& options) : options_(options) {}

  bool Ok() const { return !error_; }
  const LoadError& Failure() const { return *error_; }
  const compose::Limits& limits() const { return options_.limits; }

  // Keeps the first failure only: later ones are usually its consequences.
  void Fail(const YAML::Node& node, const Where& where, std::string message,
            ErrorKind kind = ErrorKind::InvalidInput);

  static bool IsNull(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

  // A mapping's entries in the order of the file, merge keys resolved: keys written in the
  // mapping win over merged ones, and of several merged mappings the first wins. Null reads as
  // an empty mapping; anything else fails.
  std::vector<Entry> Entries(const YAML::Node& node, const Where& where);

  // A scalar, interpolated; nullopt for null. A list or mapping fails.
  std::optional<std::string> Text(const YAML::Node& node, const Where& where);
  // Text, with null as empty text.
  std::string String(const YAML::Node& node, const Where& where);
  std::optional<bool> Bool(const YAML::Node& node, const Where& where);
  std::optional<int64_t> Int(const YAML::Node& node, const Where& where);
  // A list of scalars; a single scalar is a list of one when `single` allows it.
  std::vector<std::string> Strings(const YAML::Node& node, const Where& where, bool single = false);

 private:
  void collect(const YAML::Node& node, const Where& where, int depth, std::vector<Entry>& out);
  using KeySet = std::unordered_set<std::string>;
  void merge(const YAML::Node& source, const Where& where, int depth, std::vector<Entry>& out,
             KeySet& taken);

  const Options& options_;
  std::optional<LoadError> error_;
};

// "a list", "a mapping", "a value": how failures name what they found.
std::string_view Shape(const YAML::Node& node);

}  // namespace skyvane::compose
