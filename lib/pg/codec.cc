#include "lib/pg/codec.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace skyvane::pg {
namespace {

// Type oids of the built-in types (pg_type.dat).
constexpr unsigned OidBool = 16, OidBytea = 17, OidInt8 = 20, OidInt2 = 21, OidInt4 = 23,
                   OidOid = 26, OidFloat4 = 700, OidFloat8 = 701, OidTimestamp = 1114,
                   OidTimestamptz = 1184;

Status invalid(std::string_view what, std::string_view text) {
  return Fail(fmt::format("invalid {} value \"{}\"", what, text));
}

template <class F>
Status decodeFloat(std::string_view text, F& out) {
  if (text == "NaN") {
    out = std::numeric_limits<F>::quiet_NaN();
  } else if (text == "Infinity") {
    out = std::numeric_limits<F>::infinity();
  } else if (text == "-Infinity") {
    out = -std::numeric_limits<F>::infinity();
  } else {
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || p != text.data() + text.size()) return invalid("float", text);
  }
  return {};
}

template <class F>
std::string encodeFloat(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", v);  // shortest form that reads back exactly
}

// Reads a fixed-width run of digits.
bool digits(std::string_view& s, size_t n, int& out) {
  if (s.size() < n) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

bool expect(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// "±HH[:MM[:SS]]" as seconds east of UTC.
bool parseOffset(std::string_view& s, int& seconds) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  const int sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  int h = 0, m = 0, sec = 0;
  if (!digits(s, 2, h)) return false;
  if (expect(s, ':') && !digits(s, 2, m)) return false;
  if (expect(s, ':') && !digits(s, 2, sec)) return false;
  seconds = sign * (h * 3600 + m * 60 + sec);
  return true;
}

}  // namespace

std::string EncodeDouble(double v) { return encodeFloat(v); }
Param ToParam(float v) { return encodeFloat(v); }

std::string EncodeTime(Time t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{t - day};
  int y = static_cast<int>(ymd.year());
  const bool bc = y <= 0;  // there is no year 0: 1 BC precedes AD 1
  if (bc) y = 1 - y;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}+00{}", y,
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     tod.subseconds().count(), bc ? " BC" : "");
}

std::string EncodeBytes(const Bytes& b) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + b.size() * 2);
  for (auto c : b) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

Status Decode(std::string_view text, bool& out) {
  if (text == "t" || text == "true") {
    out = true;
  } else if (text == "f" || text == "false") {
    out = false;
  } else {
    return invalid("boolean", text);
  }
  return {};
}

Status Decode(std::string_view text, double& out) { return decodeFloat(text, out); }
Status Decode(std::string_view text, float& out) { return decodeFloat(text, out); }

Status Decode(std::string_view text, std::string& out) {
  out.assign(text);
  return {};
}

Status Decode(std::string_view text, Bytes& out) {
  const std::string z(text);  // libpq wants a terminated string
  size_t len = 0;
  std::unique_ptr<unsigned char, decltype(&PQfreemem)> raw(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(z.c_str()), &len), &PQfreemem);
  if (!raw) return invalid("bytea", text.substr(0, 32));
  out.assign(raw.get(), raw.get() + len);
  return {};
}

// Reads the ISO output of timestamp and timestamptz: "2024-05-01 12:30:00.25+02", possibly with
// a longer year, seconds in the offset, or " BC".
Status Decode(std::string_view text, Time& out) {
  using namespace std::chrono;
  std::string_view s = text;
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash < 4) return invalid("timestamp", text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, offset = 0;
  if (!digits(s, dash, y) || !expect(s, '-') || !digits(s, 2, mo) || !expect(s, '-') ||
      !digits(s, 2, d) || !expect(s, ' ') || !digits(s, 2, h) || !expect(s, ':') ||
      !digits(s, 2, mi) || !expect(s, ':') || !digits(s, 2, sec)) {
    return invalid("timestamp", text);
  }
  int64_t micros = 0;
  if (expect(s, '.')) {
    int scale = 100000, digit = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      digits(s, 1, digit);
      micros += digit * scale;
      scale /= 10;
    }
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-') && !parseOffset(s, offset)) {
    return invalid("timestamp", text);
  }
  if (s == " BC") {
    y = 1 - y;
  } else if (!s.empty()) {
    return invalid("timestamp", text);
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return invalid("timestamp", text);
  out = time_point_cast<microseconds>(sys_days{ymd}) + hours{h} + minutes{mi} + seconds{sec} +
        microseconds{micros} - seconds{offset};
  return {};
}

Status DecodeInteger(std::string_view text, std::int64_t& out) {
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || p != text.data() + text.size()) return invalid("integer", text);
  return {};
}

Status DecodeUnsigned(std::string_view text, std::uint64_t& out) {
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || p != text.data() + text.size()) {
    return invalid("unsigned integer", text);
  }
  return {};
}

Result<Value> DecodeByType(unsigned oid, std::string_view text) {
  auto as = [&]<class T>(T v) -> Result<Value> {
    if (auto st = Decode(text, v); !st) return std::unexpected(st.error());
    return Value(std::move(v));
  };
  switch (oid) {
    case OidBool:
      return as(false);
    case OidInt2:
    case OidInt4:
    case OidInt8:
    case OidOid:
      return as(std::int64_t{0});
    case OidFloat4:
    case OidFloat8:
      return as(0.0);
    case OidBytea:
      return as(Bytes{});
    case OidTimestamp:
    case OidTimestamptz:
      return as(Time{});
    default:
      return Value(std::string(text));
  }
}

}  // namespace skyvane::pg
