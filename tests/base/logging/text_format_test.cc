/*
 * Tests the text formatting behind log lines and alert bodies: quoting and escaping of attributes,
 * field order, local time with milliseconds and offset, the alert layout, byte-bounded truncation
 * on UTF-8 boundaries, bounded record copies and the log-level setting. ZoneGuard pins TZ for one
 * scope so the time text is predictable. sampleTime carries microseconds to show they are cut to
 * milliseconds.
 */
#include "base/logging/text_format.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/logging/alert.h"

namespace skyvane::logging {
namespace {

using namespace std::chrono;

// Pins the local zone for the duration of a test.
class ZoneGuard {
 public:
  // Saves any existing TZ and calls tzset so the C library rereads the zone. The destructor
  // restores the saved value the same way.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    // An empty old_ means no TZ was set before, so the variable is removed rather than set back.
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

// 2026-12-15T04:18:06.123456Z
const system_clock::time_point sampleTime = sys_days{year{2026} / December / 15} + hours{4} +
                                            minutes{18} + seconds{6} + microseconds{123456};

// Formats a one-attribute record and keeps only the attribute: the text after " msg=m " (7 bytes)
// minus the trailing newline, hence size − at − 8. For example, "… msg=m a=1\n" yields "a=1".
std::string attrText(const Attr& attr) {
  Record record{.time = sampleTime, .message = "m", .attrs = {attr}};
  const std::string line = FormatLine(record);
  const size_t at = line.find(" msg=m ");
  return line.substr(at + 7, line.size() - at - 8);
}

TEST(TextFormat, QuotesValuesThatWouldSplitOrHideTheirField) {
  struct Case {
    Attr attr;
    std::string want;
  };
  // Values are quoted when they contain a space, '=', a quote, a control character, a non-breaking
  // space or invalid UTF-8, or when they are empty. A lone backslash stays unquoted, a key with a
  // space is quoted too, and chained errors are joined with ": ".
  const Case cases[] = {
      {{"server", "web-1"}, "server=web-1"},
      {{"error", "connection refused"}, R"(error="connection refused")"},
      {{"query", "a=b"}, R"(query="a=b")"},
      {{"text", R"(say "hi")"}, R"(text="say \"hi\"")"},
      {{"empty", ""}, R"(empty="")"},
      {{"lines", "one\ntwo\tthree"}, R"(lines="one\ntwo\tthree")"},
      {{"path", R"(C:\dir)"}, R"(path=C:\dir)"},
      {{"quoted back", R"(a b\c)"}, R"("quoted back"="a b\\c")"},
      {{"umlaut", "Grüße"}, "umlaut=Grüße"},
      {{"nbsp", "a\u00a0b"}, R"(nbsp="a\u00a0b")"},
      {{"bad", "a\xff"}, R"(bad="a\xff")"},
      {{"bell", "\x01"}, R"(bell="\x01")"},
      {{"status_code", 500}, "status_code=500"},
      {{"negative", -3L}, "negative=-3"},
      {{"ratio", 0.25}, "ratio=0.25"},
      {{"big", 1234567.0}, "big=1.234567e+06"},
      {{"flag", true}, "flag=true"},
      {{"error", skyvane::Error("open db", skyvane::Error("timeout expired"))},
       R"(error="open db: timeout expired")"},
  };
  for (const Case& c : cases) EXPECT_EQ(attrText(c.attr), c.want) << c.want;
}

TEST(TextFormat, LineHasTimeLevelSourceMessageAndAttributesInOrder) {
  ZoneGuard zone("UTC0");
  const auto here = std::source_location::current();
  Record record{.time = sampleTime,
                .level = Level::Warn,
                .message = "Serving at :8090",
                .where = here,
                .attrs = {{"b", "2"}, {"a", 1}}};
  // UTC prints as Z, and attributes keep their insertion order (b before a), not sorted order.
  EXPECT_EQ(FormatLine(record), fmt::format("time=2026-12-15T04:18:06.123Z level=WARN "
                                            "source=tests/base/logging/text_format_test.cc:{} "
                                            "msg=\"Serving at :8090\" b=2 a=1\n",
                                            here.line()));
}

TEST(TextFormat, TimeIsLocalWithMillisecondsAndOffset) {
  struct Case {
    const char* zone;
    std::string want;
  };
  // These are POSIX TZ strings. "CET-1" is one hour east, so 04:18 UTC reads 05:18+01:00.
  // "<-0330>3:30" is three and a half hours west, giving 00:48-03:30.
  const Case cases[] = {
      {"UTC0", "2026-12-15T04:18:06.123Z"},
      {"CET-1", "2026-12-15T05:18:06.123+01:00"},
      {"<-0330>3:30", "2026-12-15T00:48:06.123-03:30"},
  };
  for (const Case& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(FormatLogTime(sampleTime), c.want) << c.zone;
  }
  ZoneGuard zone("UTC0");
  // An exact midnight still prints three zero millisecond digits.
  EXPECT_EQ(FormatLogTime(sys_days{year{2026} / 1 / 1}), "2026-01-01T00:00:00.000Z");
}

TEST(AlertText, HasTimeMessageAndSourceWithAttributesOnTheThirdLine) {
  ZoneGuard zone("CET-1");
  const auto here = std::source_location::current();
  Record record{
      .time = sampleTime,
      .level = Level::Error,
      .message = "Failed to fetch packages",
      .where = here,
      .attrs = {{"error", skyvane::Error("connection refused")}, {"server", "web 1"}, {"n", 3}}};
  // The alert time is local, with no milliseconds and no offset. Source is function@file:line, and
  // the attributes follow with " - ", unquoted even when they contain a space.
  EXPECT_EQ(FormatAlert(record),
            fmt::format("Time: 2026-12-15 05:18:06\nMessage: Failed to fetch packages\n"
                        "Source: {}@tests/base/logging/text_format_test.cc:{} - "
                        "error=connection refused - server=web 1 - n=3",
                        here.function_name(), here.line()));
}

TEST(AlertText, TruncatesAtACharacterBoundaryAndSaysFromHowMuch) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  // For max 39, the 29-byte marker leaves 39 − 29 = 10 bytes of text, hence ten 'a'.
  const std::string marker = "... [truncated from 40 bytes]";  // 29 bytes
  // With ü: 25 + 2 + 33 = 60 bytes, and max 55 leaves 26 bytes, which would split ü, so 25 'x'
  // remain. Likewise 9 + 2 + 29 = 40 bytes with max 39 leaves 10 bytes, inside ü, so 9 'a' remain.
  // A max of 5 is below the marker length, so the text is cut plainly.
  const Case cases[] = {
      {"short", 10, "short"},
      {std::string(40, 'a'), 40, std::string(40, 'a')},
      {std::string(40, 'a'), 39, std::string(10, 'a') + marker},
      // "ü" is two bytes: a cut inside it moves back before it.
      {std::string(25, 'x') + "\u00fc" + std::string(33, 'b'), 26 + 29,
       std::string(25, 'x') + "... [truncated from 60 bytes]"},
      {std::string(9, 'a') + "\u00fc" + std::string(29, 'b'), 39, std::string(9, 'a') + marker},
      {std::string(40, 'a'), 5, "aaaaa"},  // no room for the marker: a plain cut
  };
  for (const Case& c : cases) {
    const std::string got = Truncate(c.text, c.max);
    EXPECT_EQ(got, c.want) << c.text << " " << c.max;
    // Whatever the case, the result never exceeds max bytes.
    EXPECT_LE(got.size(), c.max);
  }
}

TEST(AlertText, StaysWithinItsBoundAndKeepsTheRepeatCount) {
  Record huge{.message = "Failed to fetch packages",
              .attrs = {{"error", std::string(1 << 20, 'e')}, {"server", "web-1"}}};
  Record many{.message = "Failed to refresh"};
  for (int i = 0; i < 100; ++i)
    many.attrs.emplace_back(fmt::format("k{}", i), std::string(500, 'v'));

  // Each attribute value in the copy is capped at 1024 bytes, marker included.
  const Record hugeCopy = BoundedCopy(huge, 1024, 4096);
  const std::string hugeText = AlertText(hugeCopy, 0, 4096);
  EXPECT_LE(hugeText.size(), 4096u);
  const std::string marker = "... [truncated from 1048576 bytes]";
  // The error value keeps 1024 minus the marker's length in 'e', with the marker naming the
  // original 1 MiB size. The server attribute after it survives whole.
  EXPECT_THAT(hugeText, ::testing::EndsWith(" - error=" + std::string(1024 - marker.size(), 'e') +
                                            marker + " - server=web-1"));

  const Record manyCopy = BoundedCopy(many, 1024, 4096);
  // A hundred 500-byte values would far exceed 4096 bytes, so the copy keeps fewer than ten
  // attributes.
  EXPECT_LT(manyCopy.attrs.size(), 10u);  // the rest would be cut from the text anyway
  const std::string manyText = AlertText(manyCopy, 7, 4096);
  EXPECT_EQ(manyText.size(), 4096u);
  // When the text is cut, the marker names the length of the full alert text, and " - repeated=7"
  // is added after the cut, so the count survives and the total is exactly 4096.
  EXPECT_THAT(manyText, ::testing::EndsWith("... [truncated from " +
                                            std::to_string(FormatAlert(manyCopy).size()) +
                                            " bytes] - repeated=7"));
  // AlertText also accepts a record that was never bounded, and it still starts with the header.
  EXPECT_THAT(AlertText(huge, 1, 4096), ::testing::StartsWith("Time: "));
}

TEST(Levels, LogLevelSettingMatchesExactly) {
  EXPECT_EQ(LevelFromSetting("debug"), Level::Debug);
  EXPECT_EQ(LevelFromSetting("warn"), Level::Warn);
  EXPECT_EQ(LevelFromSetting("error"), Level::Error);
  // Only exact lower-case "debug", "warn" and "error" are recognized. Anything else, including
  // "info" and the empty string, gives Info.
  for (const char* other : {"", "info", "DEBUG", "Warn", "warning", " error"}) {
    EXPECT_EQ(LevelFromSetting(other), Level::Info) << other;
  }
}

}  // namespace
}  // namespace skyvane::logging
