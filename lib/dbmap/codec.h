#pragma once

// How a field's C++ type is stored: its column type (the mapper's type rule), how its value is
// sent as a parameter and how a result value is read back. Types outside the rule can be stored
// by specialising ColumnCodec.

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/error/error.h"
#include "lib/pg/codec.h"
#include "lib/pg/result.h"

namespace skyvane::dbmap {

template <class T>
concept PgValue = requires(const T& v, T& out, std::string_view text) {
  pg::ToParam(v);
  pg::Decode(text, out);
};

// The column type of a plain (not optional) value type.
template <class T>
std::string SqlTypeOf(bool autoIncrement, int maxSize) {
  if constexpr (std::is_enum_v<T>) {
    return SqlTypeOf<std::underlying_type_t<T>>(autoIncrement, maxSize);
  } else if constexpr (std::same_as<T, bool>) {
    return "boolean";
  } else if constexpr (std::integral<T> && sizeof(T) <= 4) {
    return autoIncrement ? "serial" : "integer";
  } else if constexpr (std::integral<T>) {
    return autoIncrement ? "bigserial" : "bigint";
  } else if constexpr (std::same_as<T, float>) {
    return "real";
  } else if constexpr (std::same_as<T, double>) {
    return "double precision";
  } else if constexpr (std::same_as<T, pg::Bytes>) {
    return "bytea";
  } else if constexpr (std::same_as<T, pg::Time>) {
    return "timestamp with time zone";
  } else {
    return maxSize > 0 ? fmt::format("varchar({})", maxSize) : "text";
  }
}

template <class T>
constexpr std::string_view TypeNameOf() {
  if constexpr (std::same_as<T, bool>)
    return "bool";
  else if constexpr (std::is_enum_v<T> || std::integral<T>)
    return "integer";
  else if constexpr (std::floating_point<T>)
    return "float";
  else if constexpr (std::same_as<T, std::string>)
    return "string";
  else if constexpr (std::same_as<T, pg::Bytes>)
    return "bytes";
  else if constexpr (std::same_as<T, pg::Time>)
    return "time";
  else
    return "value";
}

// Unsupported types have no members; Storable tells them apart.
template <class T>
struct ColumnCodec {};

template <PgValue T>
struct ColumnCodec<T> {
  static constexpr bool IsInteger = std::integral<T> && !std::same_as<T, bool>;
  static std::string SqlType(bool autoIncrement, int maxSize) {
    return SqlTypeOf<T>(autoIncrement, maxSize);
  }
  static pg::Param Encode(const T& v) { return pg::ToParam(v); }
  // A NULL cannot be held by a plain value: rows with empty non-optional columns are refused.
  static Status Decode(const pg::QueryResult& r, int row, int col, T& out) {
    if (r.IsNull(row, col)) {
      return Fail(fmt::format("converting NULL to {} is unsupported", TypeNameOf<T>()));
    }
    return pg::Decode(r.Text(row, col), out);
  }
  static bool SetInteger(T& out, std::int64_t v) {
    if constexpr (IsInteger) {
      out = static_cast<T>(v);
      return true;
    } else {
      return false;
    }
  }
};

template <PgValue T>
struct ColumnCodec<std::optional<T>> {
  static constexpr bool IsInteger = ColumnCodec<T>::IsInteger;
  static std::string SqlType(bool autoIncrement, int maxSize) {
    return SqlTypeOf<T>(autoIncrement, maxSize);
  }
  static pg::Param Encode(const std::optional<T>& v) { return pg::ToParam(v); }
  static Status Decode(const pg::QueryResult& r, int row, int col, std::optional<T>& out) {
    if (r.IsNull(row, col)) {
      out.reset();
      return {};
    }
    return pg::Decode(r.Text(row, col), out.emplace());
  }
  static bool SetInteger(std::optional<T>& out, std::int64_t v) {
    return ColumnCodec<T>::SetInteger(out.emplace(), v);
  }
};

template <class T>
concept Storable = requires(const T& v, T& out, const pg::QueryResult& r) {
  { ColumnCodec<T>::SqlType(false, 0) } -> std::convertible_to<std::string>;
  { ColumnCodec<T>::Encode(v) } -> std::convertible_to<pg::Param>;
  { ColumnCodec<T>::Decode(r, 0, 0, out) } -> std::convertible_to<Status>;
  { ColumnCodec<T>::SetInteger(out, std::int64_t{}) } -> std::convertible_to<bool>;
};

}  // namespace skyvane::dbmap
