/*
 * Writes JSON strings, floats and times. AppendString copies unescaped bytes in runs and breaks a
 * run only at a byte or sequence that needs escaping. Floats go through FormatJsonNumber unless
 * they are not finite. Times are FormatTime in quotes.
 */
#include "lib/json/writer.h"

#include <cmath>

#include "lib/json/float_format.h"
#include "lib/json/time.h"
#include "lib/json/utf8.h"

namespace skyvane::json {
namespace {

constexpr char hex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(code >> shift) & 0xF]);
}

// Answers false for the ASCII characters that need an escape.
bool asciiSafe(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      appendUnicodeEscape(out, c);
  }
}

template <class F>
void appendFloat(std::string& out, F value, int bits) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += FormatJsonNumber(value, bits);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  // At each escape the pending run s[start, i) is flushed before the escape is written, and start
  // moves past it.
  size_t start = 0;  // first byte not yet copied
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!asciiSafe(c)) {
        out.append(s, start, i - start);
        appendEscapedAscii(out, c);
        start = i + 1;
      }
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (!r.valid || r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s, start, i - start);
      appendUnicodeEscape(out, r.valid ? r.rune : 0xFFFD);
      start = i + r.size;
    }
    i += r.size;
  }
  out.append(s, start);
  out.push_back('"');
}

// The width decides which precision counts as shortest.
void AppendFloat(std::string& out, float value) { appendFloat(out, value, 32); }
void AppendFloat(std::string& out, double value) { appendFloat(out, value, 64); }

void AppendTime(std::string& out, record::Time time) {
  out.push_back('"');
  out += FormatTime(time);
  out.push_back('"');
}

}  // namespace skyvane::json
