#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace skyvane::json {

// Already-encoded JSON, written as it stands; empty text is written as null. Decoding stores the
// value's JSON text (re-serialised, so spacing is not kept).
struct RawMessage {
  std::string text;
  bool operator==(const RawMessage&) const = default;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
inline constexpr bool IsJsonValue =
    std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;

template <class T>
inline constexpr bool IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

}  // namespace detail
}  // namespace skyvane::json
