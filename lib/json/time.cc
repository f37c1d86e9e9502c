/*
 * Converts record::Time to and from RFC 3339 text in UTC. FormatTime splits a time into calendar
 * day and time of day and writes them zero-padded. It appends only the non-zero fractional digits
 * and then 'Z'. ParseTime reads the fixed-width date and clock with readDigits and expect, then an
 * optional fraction and an offset through readOffset, and shifts the result back to UTC.
 */
#include "lib/json/time.h"

#include <fmt/format.h>

#include <charconv>

namespace skyvane::json {
namespace {

using namespace std::chrono;

// Reads exactly `width` digits at text[pos].
bool readDigits(std::string_view text, size_t pos, size_t width, int& value) {
  // A text too short for the field is rejected instead of read past its end.
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool expect(std::string_view text, size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

// The offset part: "Z" or "+hh:mm"/"-hh:mm"; answers it in minutes east of UTC.
bool readOffset(std::string_view text, size_t pos, int& minutes) {
  // 'Z' must end the text, since the whole remainder is compared.
  if (text.substr(pos) == "Z") {
    minutes = 0;
    return true;
  }
  int h = 0, m = 0;
  // A numeric offset must be exactly the last six characters, as in "+05:30".
  if (text.size() != pos + 6 || (text[pos] != '+' && text[pos] != '-')) return false;
  if (!readDigits(text, pos + 1, 2, h) || !expect(text, pos + 3, ':') ||
      !readDigits(text, pos + 4, 2, m) || h > 23 || m > 59) {
    return false;
  }
  // "-05:30" gives -330.
  minutes = (text[pos] == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}

}  // namespace

std::string FormatTime(record::Time time) {
  // floor rather than truncation keeps times before the epoch on their own day, with a
  // non-negative time of day.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                                unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                                clock.minutes().count(), clock.seconds().count());
  if (const auto micros = clock.subseconds().count(); micros != 0) {
    std::string fraction = fmt::format("{:06}", micros);
    // Trailing zeros are trimmed: 250000 becomes ".25". A zero fraction writes no point at all.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  return out + "Z";
}

Result<record::Time> ParseTime(std::string_view text) {
  const auto invalid = [&] { return Fail(fmt::format("invalid RFC 3339 time \"{}\"", text)); };
  int y, mo, d, h, mi, s;
  if (!readDigits(text, 0, 4, y) || !expect(text, 4, '-') || !readDigits(text, 5, 2, mo) ||
      !expect(text, 7, '-') || !readDigits(text, 8, 2, d) || !expect(text, 10, 'T') ||
      !readDigits(text, 11, 2, h) || !expect(text, 13, ':') || !readDigits(text, 14, 2, mi) ||
      !expect(text, 16, ':') || !readDigits(text, 17, 2, s)) {
    return invalid();
  }
  const year_month_day date{year{y}, month(mo), day(d)};
  // ok() rejects days past the month's end, such as February 30. A leap second of 60 is rejected
  // too.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return invalid();
  size_t pos = 19;
  microseconds fraction{0};
  if (expect(text, pos, '.')) {
    size_t digits = 0;
    long micros = 0;
    // Digits past the sixth are counted but dropped, so ".1234567" keeps 123456 microseconds.
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
      if (digits < 6) micros = micros * 10 + (text[pos] - '0');
    }
    if (digits == 0 || digits > 9) return invalid();
    // Scales to microseconds: ".25" has two digits, and 25 is multiplied by ten four times to give
    // 250000.
    for (size_t i = digits; i < 6; ++i) micros *= 10;
    fraction = microseconds(micros);
  }
  int offset = 0;
  if (!readOffset(text, pos, offset)) return invalid();
  // Subtracting the offset turns local time into UTC: 10:00+02:00 becomes 08:00Z.
  return record::Time{sys_days(date) + hours(h) + minutes(mi) + seconds(s) + fraction -
                      minutes(offset)};
}

}  // namespace skyvane::json
