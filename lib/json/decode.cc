/*
 * Holds the non-template parts of JSON decoding. Parse turns text into a Node after a nesting
 * check and converts nlohmann exceptions into errors. TypeError builds the message for a value of
 * the wrong kind together with its field path, and DecodeTime reads a time from a string node. The
 * templates in decode.h call these.
 */
#include "lib/json/decode.h"

#include <fmt/format.h>

#include "lib/json/time.h"
#include "lib/text/text.h"

namespace skyvane::json::detail {
namespace {

std::string_view kindName(const Node& node) {
  switch (node.type()) {
    case Node::value_t::object:
      return "object";
    case Node::value_t::array:
      return "array";
    case Node::value_t::string:
      return "string";
    case Node::value_t::boolean:
      return "bool";
    case Node::value_t::null:
      return "null";
    // Every kind not listed, which covers the numeric ones, reads "number".
    default:
      return "number";
  }
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest reads well.
std::string withoutExceptionId(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const size_t end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  return std::string(what);
}

// Nesting beyond this is refused before parsing, so that walking a document can recurse.
constexpr int maxDepth = 1000;

// Counts brackets outside string literals; a backslash inside a string skips the next character,
// so an escaped quote does not end the string. A document with 1001 nested '[' is refused at the
// 1001st.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Node> Parse(std::string_view text) {
  // The depth check runs first, so nlohmann never parses a document nested deeper than maxDepth.
  if (tooDeep(text)) return Fail(fmt::format("json: nesting deeper than {} levels", maxDepth));
  try {
    return Node::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail("json: " + withoutExceptionId(e.what()));
  }
}

Error TypeError(const Node& node, std::string_view type, const Path& path) {
  std::string what(kindName(node));
  // A number's text is added: 300 for a uint8 field reads "json: cannot decode number 300 into
  // field Server.port of type uint8".
  if (node.is_number()) what += " " + node.dump();
  if (path.text.empty()) {
    return Error(fmt::format("json: cannot decode {} into a value of type {}", what, type));
  }
  return Error(
      fmt::format("json: cannot decode {} into field {} of type {}", what, path.text, type));
}

Status DecodeTime(const Node& node, record::Time& out, const Path& path) {
  if (!node.is_string()) return std::unexpected(TypeError(node, "time", path));
  Result<record::Time> time = ParseTime(node.get_ref<const std::string&>());
  if (!time) {
    // The time parser's own message is kept, and the field is appended after it when it is known.
    const std::string where = path.text.empty() ? "" : " in field " + path.text;
    return Fail(fmt::format("json: {}{}", time.error().Message(), where));
  }
  out = *time;
  return {};
}

bool EqualFold(std::string_view a, std::string_view b) { return text::EqualFold(a, b); }

}  // namespace skyvane::json::detail
