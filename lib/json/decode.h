/*
 * Decodes a parsed JSON node into C++ values by recursing through DecodeValue, which picks a
 * branch at compile time by type: optionals, lists, maps, raw or nlohmann values, scalars, times
 * and described records. Records are matched field by field through their tags. A shared Path
 * grows and shrinks with each field, so an error names where it occurred. Decoding writes into the
 * existing value: fields absent from the body keep their values, and the first error ends the walk
 * with out partly updated.
 */
#pragma once

// Decoding templates behind json::Decode; see json.h for the rules.

#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/error/error.h"
#include "lib/json/tag.h"
#include "lib/json/traits.h"
#include "lib/record/record.h"

namespace skyvane::json::detail {

using Node = nlohmann::ordered_json;

// Where a value sits in the document, for error messages: "Server.hardware.cpu".
struct Path {
  // Starts as the record name at the top level and gains ".key" for each nested field; list
  // elements and map entries add nothing.
  std::string text;
};

Result<Node> Parse(std::string_view text);
Error TypeError(const Node& node, std::string_view type, const Path& path);
Status DecodeTime(const Node& node, record::Time& out, const Path& path);
bool EqualFold(std::string_view a, std::string_view b);

template <class T>
constexpr std::string_view TypeName() {
  // bool is tested before the integer case because it is integral too, and float before the other
  // floating types; a one-byte char maps to int8 or uint8 by its signedness.
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_floating_point_v<T>)
    return "float64";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, record::Time>)
    return "time";
  else if constexpr (IsVector<T>::value)
    return "list";
  else if constexpr (IsStringMap<T>::value)
    return "map";
  else if constexpr (record::Described<T>)
    return record::RecordName<T>();
  else if constexpr (std::is_integral_v<T>) {
    constexpr bool s = std::is_signed_v<T>;
    // sizeof picks the width, and anything of eight bytes or more reads int64 or uint64.
    switch (sizeof(T)) {
      case 1:
        return s ? "int8" : "uint8";
      case 2:
        return s ? "int16" : "uint16";
      case 4:
        return s ? "int32" : "uint32";
      default:
        return s ? "int64" : "uint64";
    }
  } else
    return "value";
}

template <class T>
Status DecodeValue(const Node& node, T& out, Path& path);

template <class T>
Status DecodeInteger(const Node& node, T& out, const Path& path) {
  // An unsigned node is checked against T's maximum alone: for an int8 target 200 fails and 100
  // passes.
  if (node.is_number_unsigned()) {
    const auto v = node.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(v);
      return {};
    }
  } else if (node.is_number_integer() && std::is_signed_v<T>) {
    const auto v = node.get<std::int64_t>();
    if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        v <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(v);
      return {};
    }
  }
  return std::unexpected(TypeError(node, TypeName<T>(), path));
}

template <class T>
Status DecodeFloat(const Node& node, T& out, const Path& path) {
  if (!node.is_number()) return std::unexpected(TypeError(node, TypeName<T>(), path));
  const double v = node.get<double>();
  // Only float32 gets a range check: 1e39 exceeds float's maximum and fails, while a double takes
  // whatever value the node holds.
  if (std::is_same_v<T, float> &&
      (v > std::numeric_limits<float>::max() || v < -std::numeric_limits<float>::max())) {
    return std::unexpected(TypeError(node, TypeName<T>(), path));
  }
  out = static_cast<T>(v);
  return {};
}

// The field for a key: the exact key first, else the first field whose key matches it without
// regard to letter case. Answers -1 when there is none.
template <record::Described T>
int FieldIndex(std::string_view key) {
  // One pass finds both candidates, so an exact match wins even when a case-folded match comes
  // earlier; skipped fields never match.
  int exact = -1, folded = -1, index = 0;
  record::ForEachField<T>([&](const auto& field) {
    const Tag tag = ParseTag(field.json, field.name);
    if (!tag.skip) {
      if (exact < 0 && tag.key == key) exact = index;
      if (folded < 0 && EqualFold(tag.key, key)) folded = index;
    }
    ++index;
  });
  return exact >= 0 ? exact : folded;
}

template <record::Described T>
Status DecodeRecord(const Node& node, T& out, Path& path) {
  if (!node.is_object()) return std::unexpected(TypeError(node, TypeName<T>(), path));
  // Only the outermost record names the path; nested records inherit the prefix their parent set.
  if (path.text.empty()) path.text = record::RecordName<T>();
  for (const auto& [key, value] : node.items()) {
    // Each body key is matched separately, so a key given twice is decoded twice and the last
    // value stays.
    const int wanted = FieldIndex<T>(key);
    if (wanted < 0) continue;  // unknown keys are ignored
    Status status;
    int index = 0;
    record::ForEachField<T>([&](const auto& field) {
      if (index++ != wanted) return;
      // The path is cut back to mark after each field so that siblings do not pile up segments:
      // "Server.cpu", then "Server.ram".
      const size_t mark = path.text.size();
      path.text += '.';
      path.text += ParseTag(field.json, field.name).key;
      status = DecodeValue(value, out.*(field.member), path);
      path.text.resize(mark);
    });
    if (!status) return status;
  }
  return {};
}

template <class T>
Status DecodeList(const Node& node, T& out, Path& path) {
  // A null list clears out; an array replaces its contents, and on an element error out holds only
  // the elements decoded before it.
  if (node.is_null()) {
    out.clear();
    return {};
  }
  if (!node.is_array()) return std::unexpected(TypeError(node, TypeName<T>(), path));
  out.clear();
  for (const Node& item : node) {
    typename T::value_type element{};
    if (Status status = DecodeValue(item, element, path); !status) return status;
    out.push_back(std::move(element));
  }
  return {};
}

// Entries are added to those already in the map; existing keys the body names are replaced.
template <class T>
Status DecodeMap(const Node& node, T& out, Path& path) {
  if (node.is_null()) {
    out.clear();
    return {};
  }
  if (!node.is_object()) return std::unexpected(TypeError(node, TypeName<T>(), path));
  for (const auto& [key, item] : node.items()) {
    // Each entry is decoded into a fresh default value, not into the one already stored under that
    // key.
    typename T::mapped_type element{};
    if (Status status = DecodeValue(item, element, path); !status) return status;
    out.insert_or_assign(key, std::move(element));
  }
  return {};
}

template <class T>
Status DecodeValue(const Node& node, T& out, Path& path) {
  // Optionals, lists, maps, raw and nlohmann values come first because each gives null its own
  // meaning: reset, clear, or the text "null".
  if constexpr (IsOptional<T>::value) {
    if (node.is_null()) {
      out.reset();
      return {};
    }
    // An engaged optional is decoded in place, so an optional record merges the body into its
    // current fields.
    if (!out) out.emplace();
    return DecodeValue(node, *out, path);
  } else if constexpr (IsVector<T>::value) {
    return DecodeList(node, out, path);
  } else if constexpr (IsStringMap<T>::value) {
    return DecodeMap(node, out, path);
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    out.text = node.dump();
    return {};
  } else if constexpr (IsJsonValue<T>) {
    out = T::parse(node.dump());
    return {};
  } else if (node.is_null()) {
    return {};  // null leaves any other value as it is
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!node.is_boolean()) return std::unexpected(TypeError(node, "bool", path));
    out = node.get<bool>();
    return {};
  } else if constexpr (std::is_enum_v<T>) {
    // Decoded through the underlying integer type, so any value in its range is accepted, whether
    // or not it names an enumerator.
    std::underlying_type_t<T> raw{};
    if (auto status = DecodeInteger(node, raw, path); !status) return status;
    out = static_cast<T>(raw);
    return {};
  } else if constexpr (IsInteger<T>) {
    return DecodeInteger(node, out, path);
  } else if constexpr (std::is_floating_point_v<T>) {
    return DecodeFloat(node, out, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!node.is_string()) return std::unexpected(TypeError(node, "string", path));
    out = node.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, record::Time>) {
    return DecodeTime(node, out, path);
  } else if constexpr (record::Described<T>) {
    return DecodeRecord(node, out, path);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON decoding");
  }
}

}  // namespace skyvane::json::detail
