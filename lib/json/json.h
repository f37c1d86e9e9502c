#pragma once

// JSON documents of records described with SKYVANE_RECORD, in the form that the console, the
// mobile app and the satellites read and write:
//
//   std::string body = json::EncodeLine(server);      // answer body, ends with a line feed
//   Result<Login> login = json::Decode<Login>(text);  // request body
//
// Encoding:
// - A record is an object with its keys in field order. The JSON tag names the key ("" uses the
//   member's name), ",omitempty" leaves out false, 0, "", null and empty lists and maps (never a
//   record or a time), "-" leaves the field out.
// - std::vector is always a list, [] when empty; std::optional<T> is null when empty. So a record
//   whose list may be absent declares std::optional<std::vector<T>>, and one that always has a
//   list declares std::vector<T>.
// - std::map<std::string, T> is an object with its keys sorted ascending.
// - float and double take their shortest form that reads back to the same value at their own
//   width (93.5f is 93.5, 0.1f is 0.1); magnitudes below 1e-6 or from 1e21 on use an exponent
//   (1e-7, 1e+21). NaN and the infinities have no JSON form and are written as null.
// - record::Time is RFC 3339 in UTC with fractional seconds when not zero; the zero time is
//   "0001-01-01T00:00:00Z".
// - Strings escape '<', '>', '&', U+2028 and U+2029 and replace invalid UTF-8 by U+FFFD.
// - Enumerations are their numbers; nlohmann::json values and RawMessage are written as they are.
//
// Decoding: keys match a field exactly or else without regard to letter case; unknown keys are
// ignored; null leaves a value as it is (and empties an optional, a list or a map); a value of
// the wrong type or a number out of the field's range is an error naming the field.

#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/json/decode.h"
#include "lib/json/encode.h"
#include "lib/json/traits.h"

namespace skyvane::json {

// Compact JSON without a trailing line feed.
template <class T>
std::string Encode(const T& value) {
  std::string out;
  detail::EncodeValue(out, value);
  return out;
}

// Compact JSON with the line feed that ends every JSON answer.
template <class T>
std::string EncodeLine(const T& value) {
  std::string out = Encode(value);
  out.push_back('\n');
  return out;
}

// Decodes into an existing value: fields missing from the document keep their values.
template <class T>
Status DecodeInto(std::string_view text, T& out) {
  Result<detail::Node> node = detail::Parse(text);
  if (!node) return std::unexpected(node.error());
  detail::Path path;
  return detail::DecodeValue(*node, out, path);
}

template <class T>
Result<T> Decode(std::string_view text) {
  T value{};
  if (Status status = DecodeInto(text, value); !status) return std::unexpected(status.error());
  return value;
}

}  // namespace skyvane::json
