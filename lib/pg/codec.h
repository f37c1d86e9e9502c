#pragma once

// Values to and from PostgreSQL's text format. Parameters are sent as text (NULL for an absent
// optional); results are read as text and decoded into the C++ type asked for, or into a Value
// chosen by the column's type.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::pg {

using Param = std::optional<std::string>;  // nullopt is NULL
using Params = std::vector<Param>;
using Bytes = std::vector<std::uint8_t>;
// The same type as record::Time: microseconds, which is what PostgreSQL stores.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// A value decoded by its column type; numeric and unknown types stay text.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Time>;

std::string EncodeTime(Time t);
std::string EncodeBytes(const Bytes& b);
std::string EncodeDouble(double v);

inline Param ToParam(std::nullopt_t) { return std::nullopt; }
inline Param ToParam(bool v) { return v ? "true" : "false"; }
template <std::integral I>
requires(!std::same_as<I, bool>) Param ToParam(I v) { return std::to_string(v); }
inline Param ToParam(double v) { return EncodeDouble(v); }
Param ToParam(float v);
inline Param ToParam(std::string_view v) { return std::string(v); }
inline Param ToParam(const std::string& v) { return v; }
inline Param ToParam(const char* v) { return std::string(v); }
inline Param ToParam(const Bytes& v) { return EncodeBytes(v); }
inline Param ToParam(Time v) { return EncodeTime(v); }
template <class E>
requires std::is_enum_v<E> Param ToParam(E v) {
  return ToParam(static_cast<std::underlying_type_t<E>>(v));
}
template <class T>
Param ToParam(const std::optional<T>& v) {
  return v ? ToParam(*v) : std::nullopt;
}

// Builds a parameter list: pg::MakeParams("a", 1, std::optional<int>{}).
template <class... A>
Params MakeParams(const A&... args) {
  return Params{ToParam(args)...};
}

// Decoders of a non-NULL text value.
Status Decode(std::string_view text, bool& out);
Status Decode(std::string_view text, double& out);
Status Decode(std::string_view text, float& out);
Status Decode(std::string_view text, std::string& out);
Status Decode(std::string_view text, Bytes& out);
Status Decode(std::string_view text, Time& out);
Status DecodeInteger(std::string_view text, std::int64_t& out);
Status DecodeUnsigned(std::string_view text, std::uint64_t& out);

template <std::integral I>
requires(!std::same_as<I, bool>) Status Decode(std::string_view text, I& out) {
  if constexpr (std::is_signed_v<I>) {
    std::int64_t v = 0;
    if (auto st = DecodeInteger(text, v); !st) return st;
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) {
      return Fail(std::string("value out of range: ").append(text));
    }
    out = static_cast<I>(v);
  } else {
    std::uint64_t v = 0;
    if (auto st = DecodeUnsigned(text, v); !st) return st;
    if (v > std::numeric_limits<I>::max()) {
      return Fail(std::string("value out of range: ").append(text));
    }
    out = static_cast<I>(v);
  }
  return {};
}

template <class E>
requires std::is_enum_v<E> Status Decode(std::string_view text, E& out) {
  std::underlying_type_t<E> v{};
  if (auto st = Decode(text, v); !st) return st;
  out = static_cast<E>(v);
  return {};
}

// Decodes text of the column type `oid` into a Value.
Result<Value> DecodeByType(unsigned oid, std::string_view text);

}  // namespace skyvane::pg
