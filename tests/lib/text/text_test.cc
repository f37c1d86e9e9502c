#include "lib/text/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "lib/text/base64.h"
#include "lib/text/duration.h"

namespace skyvane::text {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ParsesUnitsAndSums) {
  const std::vector<std::pair<std::string, std::chrono::milliseconds>> cases = {
      {"0", 0ms}, {"500ms", 500ms}, {"10s", 10s},     {"2m", 2min},
      {"1h", 1h}, {"1m30s", 90s},   {"1.5s", 1500ms}, {"1500us", 1ms},
  };
  for (const auto& [given, expected] : cases) {
    auto parsed = ParseDuration(given);
    ASSERT_TRUE(parsed) << given;
    EXPECT_EQ(*parsed, expected) << given;
  }
  for (const char* bad : {"", "10", "s", "10x", "-1s", "1s ", "ten seconds"}) {
    auto parsed = ParseDuration(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(parsed.error().Is(ErrorKind::InvalidInput)) << bad;
  }
}

TEST(TextTest, TrimAndFold) {
  EXPECT_EQ(TrimSpace(" \t Bearer x \r\n"), "Bearer x");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("Content-Type", "Content-Typ"));
}

TEST(Base64, EncodesTheRfc4648VectorsInBothAlphabets) {
  struct Case {
    std::string in, standard, unpadded, url;
  };
  for (const Case& c :
       std::vector<Case>{{"", "", "", ""},
                         {"f", "Zg==", "Zg", "Zg"},
                         {"fo", "Zm8=", "Zm8", "Zm8"},
                         {"foo", "Zm9v", "Zm9v", "Zm9v"},
                         {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
                         {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
                         {"user:pa\xc3\x9f", "dXNlcjpwYcOf", "dXNlcjpwYcOf", "dXNlcjpwYcOf"}}) {
    EXPECT_EQ(Base64(c.in), c.standard) << c.in;
    EXPECT_EQ(Base64(c.in, false), c.unpadded) << c.in;
    EXPECT_EQ(Base64Url(c.in), c.url) << c.in;
  }
}

}  // namespace
}  // namespace skyvane::text
