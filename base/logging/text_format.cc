#include "base/logging/text_format.h"

#include <fmt/format.h>

#include <ctime>
#include <utility>

#include "base/logging/source_path.h"
#include "lib/json/float_format.h"
#include "lib/json/utf8.h"

namespace skyvane::logging {
namespace {

using json::DecodedRune;
using json::DecodeRune;

constexpr char lowerHex[] = "0123456789abcdef";

// Characters beyond ASCII that a terminal shows as themselves, without the full Unicode tables:
// controls, spaces other than U+0020, invisible format characters, private use and
// non-characters are escaped so that a log line cannot hide or fake text, everything else is
// kept readable.
bool isPrintable(char32_t r) {
  constexpr std::pair<char32_t, char32_t> hidden[] = {
      {0x80, 0xA0},     {0xAD, 0xAD},       {0x1680, 0x1680},    {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x206F}, {0x3000, 0x3000},   {0xE000, 0xF8FF},    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const auto& [low, high] : hidden) {
    if (r >= low && r <= high) return false;
  }
  return true;
}

// Only the ASCII characters that JSON strings may hold unescaped count as safe, besides '\'.
bool asciiNeedsQuoting(unsigned char c) {
  if (c == '\\') return false;
  return c == ' ' || c == '=' || c == '"' || c < 0x20;
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (asciiNeedsQuoting(c)) return true;
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (!r.valid || !isPrintable(r.rune)) return true;
    i += r.size;
  }
  return false;
}

void appendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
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
    case '\v':
      out += "\\v";
      return;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out.push_back(lowerHex[r >> 4]);
    out.push_back(lowerHex[r & 0xF]);
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

// A double-quoted value with escapes that log readers and key=value parsers undo: \" and \\,
// the usual control escapes, \xNN for bytes that are no UTF-8, \uNNNN and \UNNNNNNNN for
// characters not shown as themselves.
void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s.substr(i));
    if (!r.valid) {
      const auto c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(lowerHex[c >> 4]);
      out.push_back(lowerHex[c & 0xF]);
    } else if (r.rune == '"' || r.rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.rune));
    } else if (r.rune >= 0x80 ? isPrintable(r.rune) : (r.rune >= 0x20 && r.rune < 0x7f)) {
      out.append(s.substr(i, r.size));
    } else {
      appendEscapedRune(out, r.rune);
    }
    i += r.size;
  }
  out.push_back('"');
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string FormatLogTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(ms));
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto millis = (ms.time_since_epoch() % 1000).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, (millis + 1000) % 1000);
  long offset = local.tm_gmtoff / 60;
  if (offset == 0) return out + "Z";
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 60, offset % 60);
}

std::string ValueText(const Value& value) {
  struct {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return json::FormatFloat(d, 'g', 64); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
  } render;
  return std::visit(render, value);
}

void AppendTextString(std::string& out, std::string_view s) {
  if (needsQuoting(s)) {
    appendQuoted(out, s);
  } else {
    out.append(s);
  }
}

std::string FormatLine(const Record& record) {
  std::string line = "time=";
  line += FormatLogTime(record.time);
  line += " level=";
  line += LevelName(record.level);
  line += " source=";
  AppendTextString(
      line, fmt::format("{}:{}", RepositoryPath(record.where.file_name()), record.where.line()));
  line += " msg=";
  AppendTextString(line, record.message);
  for (const Attr& attr : record.attrs) {
    line.push_back(' ');
    AppendTextString(line, attr.key);
    line.push_back('=');
    if (const auto* s = std::get_if<std::string>(&attr.value)) {
      AppendTextString(line, *s);
    } else {
      line += ValueText(attr.value);
    }
  }
  line.push_back('\n');
  return line;
}

}  // namespace skyvane::logging
