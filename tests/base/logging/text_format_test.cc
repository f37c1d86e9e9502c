#include "base/logging/text_format.h"

#include <fmt/format.h>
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
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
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

std::string attrText(const Attr& attr) {
  Record record{.time = sampleTime, .message = "m", .attrs = {attr}};
  const std::string line = FormatLine(record);
  const size_t at = line.find(" msg=m ");
  return line.substr(at + 7, line.size() - at - 8);
}

TEST(TextFormat, QuotesValuesLikeTheGoTextHandler) {
  struct Case {
    Attr attr;
    std::string want;
  };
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
  EXPECT_EQ(FormatLine(record), fmt::format("time=2026-12-15T04:18:06.123Z level=WARN source={}:{} "
                                            "msg=\"Serving at :8090\" b=2 a=1\n",
                                            here.file_name(), here.line()));
}

TEST(TextFormat, TimeIsLocalWithMillisecondsAndOffset) {
  struct Case {
    const char* zone;
    std::string want;
  };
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
  EXPECT_EQ(FormatAlert(record),
            fmt::format("Time: 2026-12-15 05:18:06\nMessage: Failed to fetch packages\n"
                        "Source: {}@{}:{} - error=connection refused - server=web 1 - n=3",
                        here.function_name(), here.file_name(), here.line()));
}

TEST(Levels, LogLevelSettingMatchesExactly) {
  EXPECT_EQ(LevelFromSetting("debug"), Level::Debug);
  EXPECT_EQ(LevelFromSetting("warn"), Level::Warn);
  EXPECT_EQ(LevelFromSetting("error"), Level::Error);
  for (const char* other : {"", "info", "DEBUG", "Warn", "warning", " error"}) {
    EXPECT_EQ(LevelFromSetting(other), Level::Info) << other;
  }
}

}  // namespace
}  // namespace skyvane::logging
