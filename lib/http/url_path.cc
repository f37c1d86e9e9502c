/*
 * Converts between raw and decoded URL text. PercentDecode undoes %XX escapes, PathEscape applies
 * them to bytes outside a fixed set of kept characters, and CleanPath folds '.', '..' and empty
 * segments into one canonical path. The functions keep no state.
 */
#include "lib/http/url_path.h"

#include <vector>

namespace skyvane::http {

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for any other character, which PercentDecode
// turns into failure.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more characters: "%4" at the end of "a%4" has i + 2 == size and fails,
      // while "%41" gives hi 4, lo 1 and one byte of value 4*16+1 = 65.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // A decoded "%2F" becomes a plain '/' in the output.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    // Sub-delimiters that are safe inside a path segment stay readable in redirects.
    if (unreserved(c) || c == '/' || c == ':' || c == '@' || c == '&' || c == '=' || c == '+' ||
        c == '$' || c == ',' || c == ';' || c == '!' || c == '*' || c == '(' || c == ')') {
      out.push_back(c);
    } else {
      // Each byte outside the kept set is escaped on its own in upper-case hex: a space gives
      // "%20", and a UTF-8 byte 0xC3 gives "%C3".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    // ".." drops the previous segment and is ignored at the root, so a path never climbs above
    // "/".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  for (auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  // "/a/./b/../c/" keeps a and c and, with its trailing slash, becomes "/a/c/"; "/.." leaves no
  // segment and becomes "/".
  if (out.empty()) return "/";
  // A trailing slash is kept so that "/dir/" and "/dir" stay distinct routes.
  if (path.back() == '/') out.push_back('/');
  return out;
}

}  // namespace skyvane::http
