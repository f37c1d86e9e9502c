/*
 * Turns yaml-cpp nodes into compose values, tracks where each one sits, and keeps only the first
 * failure. Entries flattens a mapping through collect. collect first gathers the keys written in
 * the mapping, refusing repeats and non-text keys. It then walks the mapping in order, emitting
 * written keys and handing each `<<` value to merge. merge collects the source mapping one level
 * deeper and keeps only keys not yet taken. Text is the one place where scalars are interpolated
 * against the options' environment. String, Bool, Int and Strings all read through it, so every
 * failure they report goes through Fail.
 */
#include "lib/compose/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace skyvane::compose {
namespace {

// A plain `<<` key; a quoted one is an ordinary key.
bool isMergeKey(const YAML::Node& key) {
  // In yaml-cpp a quoted scalar carries the non-specific tag "!", which is how a quoted `"<<"` is
  // told apart.
  return key.IsScalar() && key.Scalar() == "<<" && key.Tag() != "!";
}

}  // namespace

std::string Where::Path() const {
  std::vector<const Where*> chain;
  // The walk stops at the root, which has no parent and no key, so the root adds nothing to the
  // path.
  for (const Where* w = this; w != nullptr && (w->parent_ != nullptr || !w->key_.empty());
       w = w->parent_) {
    chain.push_back(w);
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Keys are joined by dots and indexes appended in brackets: services, web, ports, then index 1
    // gives "services.web.ports[1]".
    if ((*it)->isIndex_) {
      path += fmt::format("[{}]", (*it)->index_);
    } else {
      if (!path.empty()) path.push_back('.');
      path.append((*it)->key_);
    }
  }
  return path;
}

std::string_view Shape(const YAML::Node& node) {
  if (node.IsSequence()) return "a list";
  if (node.IsMap()) return "a mapping";
  if (Reader::IsNull(node)) return "nothing";
  return "a value";
}

void Reader::Fail(const YAML::Node& node, const Where& where, std::string message, ErrorKind kind) {
  if (error_) return;
  LoadError error = LoadError::Whole(std::move(message), kind);
  error.path = where.Path();
  if (node.IsDefined() && node.Mark().line >= 0) {
    error.line = node.Mark().line + 1;
    error.column = node.Mark().column + 1;
  }
  error_ = std::move(error);
}

std::vector<Entry> Reader::Entries(const YAML::Node& node, const Where& where) {
  std::vector<Entry> out;
  if (IsNull(node)) return out;
  if (!node.IsMap()) {
    Fail(node, where, fmt::format("expected a mapping, found {}", Shape(node)));
    return out;
  }
  collect(node, where, 0, out);
  return out;
}

void Reader::collect(const YAML::Node& node, const Where& where, int depth,
                     std::vector<Entry>& out) {
  // depth counts merge levels, not the file's nesting. Each merge calls collect with depth + 1, so
  // a chain of `<<` deeper than maxDepth fails instead of recursing without bound.
  if (depth > limits().maxDepth) {
    return Fail(node, where, "merge keys nest too deeply", ErrorKind::TooLarge);
  }
  // Keys written here, first: they win over merged keys wherever the `<<` stands.
  KeySet written;
  for (const auto& item : node) {
    if (isMergeKey(item.first)) continue;
    if (!item.first.IsScalar()) {
      return Fail(item.first, where,
                  fmt::format("a key must be text, found {}", Shape(item.first)));
    }
    // Repeats are refused only among written keys. A key that also arrives through a merge is not
    // a repeat; the written one wins.
    if (!written.insert(item.first.Scalar()).second) {
      return Fail(item.first, where,
                  fmt::format("the key \"{}\" is repeated", item.first.Scalar()));
    }
  }
  // taken starts with every written key, so a merged key of the same name is dropped even when its
  // `<<` comes before the written key.
  KeySet taken = written;
  for (const auto& item : node) {
    if (!isMergeKey(item.first)) {
      out.push_back(Entry{item.first.Scalar(), item.second});
      continue;
    }
    const Where at = where.Key("<<");
    const YAML::Node& source = item.second;
    if (source.IsSequence()) {
      std::size_t i = 0;
      // With `<<: [*a, *b]`, a key found in both comes from a, because merge fills taken in list
      // order.
      for (const auto& one : source) merge(one, at.Index(i++), depth, out, taken);
    } else {
      merge(source, at, depth, out, taken);
    }
    // Stops at the first failed merge. merge also returns at once on an earlier failure.
    if (!Ok()) return;
  }
}

void Reader::merge(const YAML::Node& source, const Where& where, int depth, std::vector<Entry>& out,
                   KeySet& taken) {
  if (!Ok()) return;
  if (!source.IsMap()) {
    return Fail(
        source, where,
        fmt::format("a merge key takes a mapping or a list of them, found {}", Shape(source)));
  }
  std::vector<Entry> merged;
  collect(source, where, depth + 1, merged);
  for (Entry& e : merged) {
    // Keys the source got from its own `<<` are already in merged, so they are filtered here just
    // like its written keys.
    if (taken.insert(e.key).second) out.push_back(std::move(e));
  }
}

std::optional<std::string> Reader::Text(const YAML::Node& node, const Where& where) {
  if (IsNull(node)) return std::nullopt;
  if (!node.IsScalar()) {
    Fail(node, where, fmt::format("expected a value, found {}", Shape(node)));
    return std::nullopt;
  }
  // Every scalar is interpolated, including those later read as numbers or booleans, so "${PORT}"
  // can become an Int.
  auto value = Interpolate(node.Scalar(), options_.environment);
  if (!value) {
    Fail(node, where, value.error().Text());
    return std::nullopt;
  }
  return std::move(*value);
}

std::string Reader::String(const YAML::Node& node, const Where& where) {
  return Text(node, where).value_or(std::string());
}

std::optional<bool> Reader::Bool(const YAML::Node& node, const Where& where) {
  std::optional<std::string> text = Text(node, where);
  if (!text) return std::nullopt;
  // Matching compares the interpolated text with fixed spellings only, so "1", "y" and "tRue"
  // fail.
  static constexpr std::string_view truths[] = {"true", "True", "TRUE", "yes", "Yes",
                                                "YES",  "on",   "On",   "ON"};
  static constexpr std::string_view lies[] = {"false", "False", "FALSE", "no", "No",
                                              "NO",    "off",   "Off",   "OFF"};
  if (std::find(std::begin(truths), std::end(truths), *text) != std::end(truths)) return true;
  if (std::find(std::begin(lies), std::end(lies), *text) != std::end(lies)) return false;
  Fail(node, where, fmt::format("expected true or false, found \"{}\"", *text));
  return std::nullopt;
}

std::optional<int64_t> Reader::Int(const YAML::Node& node, const Where& where) {
  std::optional<std::string> text = Text(node, where);
  if (!text) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // from_chars takes a leading minus but no plus sign or spaces, and leftover text fails. "12"
  // gives 12, while "12s" and "+3" are refused, and an out-of-range number sets ec and fails too.
  if (text->empty() || ec != std::errc() || ptr != end) {
    Fail(node, where, fmt::format("expected a whole number, found \"{}\"", *text));
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> Reader::Strings(const YAML::Node& node, const Where& where, bool single) {
  std::vector<std::string> out;
  if (IsNull(node)) return out;
  // With single set, "ls" reads as ["ls"]. Without it, a scalar fails as not a list.
  if (single && node.IsScalar()) {
    out.push_back(String(node, where));
    return out;
  }
  if (!node.IsSequence()) {
    Fail(node, where, fmt::format("expected a list, found {}", Shape(node)));
    return out;
  }
  out.reserve(node.size());
  std::size_t i = 0;
  for (const auto& item : node) {
    // A null item becomes empty text. A list or mapping item fails, with its index in the path.
    out.push_back(Text(item, where.Index(i++)).value_or(std::string()));
    if (!Ok()) break;
  }
  return out;
}

}  // namespace skyvane::compose
