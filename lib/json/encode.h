/*
 * Writes C++ values as compact JSON text into one string through EncodeValue, which picks a branch
 * at compile time by type and recurses into optionals, lists, maps and described records. Records
 * are written field by field in ForEachField order under their tag keys, leaving out skipped
 * fields and the empty omitempty ones that IsEmptyValue picks. nlohmann values are walked node by
 * node, so their strings and numbers go through the same append functions as every other value.
 */
#pragma once

// Encoding templates behind json::Encode; see json.h for the rules.

#include <charconv>
#include <string>
#include <type_traits>

#include "lib/json/tag.h"
#include "lib/json/traits.h"
#include "lib/json/writer.h"
#include "lib/record/record.h"

namespace skyvane::json::detail {

template <class T>
void EncodeValue(std::string& out, const T& value);

// The values that "omitempty" leaves out: false, 0, "", null and empty lists and maps. Records
// and times are never empty, as in Go.
template <class T>
bool IsEmptyValue(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    // An enum counts as empty when its value equals T{}, that is zero.
    return value == T{};
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value ||
                       IsStringMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    return value.text.empty();
  } else if constexpr (IsJsonValue<T>) {
    return value.is_null();
  } else {
    return false;
  }
}

inline void AppendInteger(std::string& out, auto value) {
  // 24 bytes hold the longest 64-bit decimal: 20 digits for the uint64 maximum, or a sign and 19
  // digits for the int64 minimum.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

template <class J>
void EncodeJsonValue(std::string& out, const J& value) {
  switch (value.type()) {
    case J::value_t::object: {
      out.push_back('{');
      bool first = true;
      // For ordered_json, items() yields keys in insertion order, so a parsed document keeps its
      // key order.
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, key);
        out.push_back(':');
        EncodeJsonValue(out, item);
      }
      out.push_back('}');
      return;
    }
    case J::value_t::array: {
      out.push_back('[');
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out.push_back(',');
        EncodeJsonValue(out, value[i]);
      }
      out.push_back(']');
      return;
    }
    case J::value_t::string:
      return AppendString(out, value.template get_ref<const std::string&>());
    case J::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case J::value_t::number_integer:
      return AppendInteger(out, value.template get<int64_t>());
    case J::value_t::number_unsigned:
      return AppendInteger(out, value.template get<uint64_t>());
    case J::value_t::number_float:
      return AppendFloat(out, value.template get<double>());
    // Null and the remaining kinds are written as null.
    default:
      out += "null";
      return;
  }
}

template <record::Described T>
void EncodeRecord(std::string& out, const T& value) {
  out.push_back('{');
  bool first = true;
  record::ForEachField<T>([&](const auto& field) {
    const Tag tag = ParseTag(field.json, field.name);
    const auto& member = value.*(field.member);
    // A field with omitempty and a value such as 0, "", false or an empty list is dropped before
    // its comma is written, so a zero omitempty field a followed by b = 2 gives {"b":2}.
    if (tag.skip || (tag.omitEmpty && IsEmptyValue(member))) return;
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, tag.key);
    out.push_back(':');
    EncodeValue(out, member);
  });
  out.push_back('}');
}

template <class T>
void EncodeValue(std::string& out, const T& value) {
  // bool is tested before the integer branch because it is integral and would otherwise print 1 or
  // 0.
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    AppendInteger(out, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (IsInteger<T>) {
    AppendInteger(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    static_assert(sizeof(T) <= sizeof(double), "long double has no JSON form");
    AppendFloat(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    AppendString(out, std::string_view(value));
  } else if constexpr (std::is_same_v<T, record::Time>) {
    AppendTime(out, value);
  } else if constexpr (std::is_same_v<T, RawMessage>) {
    // RawMessage text is copied as it is, and an empty one is written as null.
    out += value.text.empty() ? "null" : value.text;
  } else if constexpr (IsJsonValue<T>) {
    EncodeJsonValue(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      EncodeValue(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out.push_back(',');
      EncodeValue(out, value[i]);
    }
    out.push_back(']');
  } else if constexpr (IsStringMap<T>::value) {
    out.push_back('{');
    bool first = true;
    // Keys come in the map's own iteration order.
    for (const auto& [key, item] : value) {
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, key);
      out.push_back(':');
      EncodeValue(out, item);
    }
    out.push_back('}');
  } else if constexpr (record::Described<T>) {
    EncodeRecord(out, value);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON encoding");
  }
}

}  // namespace skyvane::json::detail
