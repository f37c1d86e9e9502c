#include "lib/json/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace skyvane::json {
namespace {

TEST(JsonNumber, Float32TakesItsShortestFormAtItsOwnPrecision) {
  const std::pair<float, std::string> cases[] = {
      {93.5f, "93.5"},
      {0.1f, "0.1"},
      {100.0f, "100"},
      {-2.75f, "-2.75"},
      {-0.0f, "-0"},
      {16777216.0f, "16777216"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e21f, "1e+21"},
      {123456789.0f, "123456790"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatJsonNumber(value, 32), want) << want;
}

TEST(JsonNumber, Float64TakesItsShortestFormAtItsOwnPrecision) {
  const std::pair<double, std::string> cases[] = {
      {0.1, "0.1"},
      {0.1f, "0.10000000149011612"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {123456789.123, "123456789.123"},
      {5e-324, "5e-324"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.0, "0"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatJsonNumber(value, 64), want) << want;
}

TEST(FormatFloat, GeneralFormatSwitchesToExponentLikeGo) {
  const std::pair<double, std::string> cases[] = {
      {123456.0, "123456"},  {1e6, "1e+06"},     {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},    {0.00001, "1e-05"}, {-1.5e300, "-1.5e+300"},
      {std::nan(""), "NaN"}, {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatFloat(value, 'g', 64), want) << want;
}

}  // namespace
}  // namespace skyvane::json
