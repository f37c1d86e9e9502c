#include "lib/env/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace skyvane::env {
namespace {

TEST(ParseDuration, AcceptsUnitsAndCombinations) {
  struct Case {
    const char* text;
    long long millis;
  } cases[] = {{"500ms", 500}, {"10s", 10'000}, {"2m", 120'000}, {"1h", 3'600'000},
               {"1m30s", 90'000}, {"0s", 0}};
  for (const auto& c : cases) {
    auto parsed = ParseDuration(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->count(), c.millis) << c.text;
  }
}

TEST(ParseDuration, RejectsNumbersWithoutUnitsAndUnknownUnits) {
  for (const char* text : {"", "10", "10x", "s", "-1s", "1.5s"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

TEST(Environment, EmptyMeansUnset) {
  ::setenv("SKYVANE_ENV_TEST", "", 1);
  EXPECT_EQ(GetOr("SKYVANE_ENV_TEST", "fallback"), "fallback");
  EXPECT_EQ(DurationOr("SKYVANE_ENV_TEST", std::chrono::seconds(3)).count(), 3000);
  ::setenv("SKYVANE_ENV_TEST", "bogus", 1);
  EXPECT_EQ(DurationOr("SKYVANE_ENV_TEST", std::chrono::seconds(3)).count(), 3000);
  EXPECT_EQ(IntegerOr("SKYVANE_ENV_TEST", 7), 7);
  ::setenv("SKYVANE_ENV_TEST", "42", 1);
  EXPECT_EQ(IntegerOr("SKYVANE_ENV_TEST", 7), 42);
  ::unsetenv("SKYVANE_ENV_TEST");
  EXPECT_EQ(Get("SKYVANE_ENV_TEST"), "");
}

}  // namespace
}  // namespace skyvane::env
