#include <gtest/gtest.h>

#include "lib/cron/cron.h"

namespace skyvane::cron {
namespace {

std::vector<int> setBits(const auto& bits) {
  std::vector<int> values;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) values.push_back(static_cast<int>(i));
  }
  return values;
}

TEST(CronParseTest, FieldSyntax) {
  auto s = Parse("0,15-17,*/20 */6 1-10/3 jan,Mar-MAY SUN,5-7");
  ASSERT_TRUE(s) << s.error().Text();
  const auto& f = s->GetFields();
  EXPECT_EQ(setBits(f.minutes), (std::vector<int>{0, 15, 16, 17, 20, 40}));
  EXPECT_EQ(setBits(f.hours), (std::vector<int>{0, 6, 12, 18}));
  EXPECT_EQ(setBits(f.days), (std::vector<int>{1, 4, 7, 10}));
  EXPECT_EQ(setBits(f.months), (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(setBits(f.weekdays), (std::vector<int>{0, 5, 6}));  // 7 folds onto Sunday
  EXPECT_FALSE(f.anyDayOfMonth);
  EXPECT_FALSE(f.anyDayOfWeek);
}

TEST(CronParseTest, ShorthandsAndBlanks) {
  auto s = Parse("  5/20\t*  ?  *  mon-fri/2 ");
  ASSERT_TRUE(s) << s.error().Text();
  const auto& f = s->GetFields();
  EXPECT_EQ(setBits(f.minutes), (std::vector<int>{5, 25, 45}));
  EXPECT_EQ(f.hours.count(), 24u);
  EXPECT_EQ(f.days.count(), 31u);
  EXPECT_EQ(f.months.count(), 12u);
  EXPECT_EQ(setBits(f.weekdays), (std::vector<int>{1, 3, 5}));
  EXPECT_TRUE(f.anyDayOfMonth);
  EXPECT_FALSE(f.anyDayOfWeek);
}

TEST(CronParseTest, RejectsInvalidExpressions) {
  for (const char* expression : {
           "",
           "* * * *",
           "0 0 0 * * *",  // seconds field
           "@daily",
           "@every 1h",
           "60 * * * *",
           "* 24 * * *",
           "* * 0 * *",
           "* * * 13 *",
           "* * * * 8",
           "5-1 * * * *",
           "*/0 * * * *",
           "*/x * * * *",
           "1,,2 * * * *",
           "1-2-3 * * * *",
           "1/2/3 * * * *",
           "-1 * * * *",
           "* * * JANUARY *",
           "* * * * MO",
           "MON * * * *",  // names only where the field has them
           "? * * * *",
           "* * * ? *",
       }) {
    auto s = Parse(expression);
    EXPECT_FALSE(s) << "accepted \"" << expression << "\"";
    if (!s) {
      EXPECT_NE(s.error().Text().find(expression), std::string::npos) << s.error().Text();
    }
  }
}

}  // namespace
}  // namespace skyvane::cron
