#include "lib/json/time.h"

#include <gtest/gtest.h>

namespace skyvane::json {
namespace {

using namespace std::chrono;

const record::Time sample =
    sys_days{year{2026} / March / 7} + hours{13} + minutes{4} + seconds{5} + microseconds{250000};

TEST(JsonTime, FormatsRfc3339WithFractionOnlyWhenNotZero) {
  EXPECT_EQ(FormatTime(record::ZeroTime), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatTime(sample), "2026-03-07T13:04:05.25Z");
  EXPECT_EQ(FormatTime(sample - microseconds{250000}), "2026-03-07T13:04:05Z");
  EXPECT_EQ(FormatTime(sample + microseconds{1}), "2026-03-07T13:04:05.250001Z");
  EXPECT_EQ(FormatTime(record::Time{} - microseconds{1}), "1969-12-31T23:59:59.999999Z");
}

TEST(JsonTime, ParsesUtcOffsetsAndFractions) {
  const std::pair<std::string, record::Time> cases[] = {
      {"2026-03-07T13:04:05.25Z", sample},
      {"2026-03-07T14:04:05.250+01:00", sample},
      {"2026-03-07T09:34:05.250000000-03:30", sample},
      {"2026-03-07T13:04:05.2500009Z", sample},  // beyond microseconds is cut off
      {"0001-01-01T00:00:00Z", record::ZeroTime},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseTime(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(JsonTime, RejectsMalformedTimes) {
  for (const char* text :
       {"", "2026-03-07", "2026-03-07 13:04:05Z", "2026-03-07T13:04:05", "2026-02-30T13:04:05Z",
        "2026-03-07T24:00:00Z", "2026-03-07T13:04:05.Z", "2026-03-07T13:04:05+0100",
        "2026-03-07T13:04:05Zjunk", "26-03-07T13:04:05Z"}) {
    EXPECT_FALSE(ParseTime(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace skyvane::json
