#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "lib/cron/cron.h"

namespace skyvane::cron {
namespace {

using namespace std::chrono;
using TimePoint = Schedule::TimePoint;

TimePoint Utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

std::string Show(std::optional<TimePoint> t) {
  if (!t) return "never";
  const std::time_t tt = system_clock::to_time_t(*t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Runs a test in a given local time zone and puts the process's zone back afterwards.
class CronNextTest : public testing::Test {
 protected:
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  struct Case {
    const char* expression;
    TimePoint after;
    std::optional<TimePoint> want;
  };
  void Check(const Case& c) {
    auto schedule = Parse(c.expression);
    ASSERT_TRUE(schedule) << schedule.error().Text();
    EXPECT_EQ(Show(schedule->Next(c.after)), Show(c.want))
        << c.expression << " after " << Show(c.after);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(CronNextTest, MatchesFieldsInUtc) {
  UseZone("UTC0");
  const Case cases[] = {
      {"*/15 * * * *", Utc(2024, 3, 1, 10, 0), Utc(2024, 3, 1, 10, 15)},
      {"*/15 * * * *", Utc(2024, 3, 1, 10, 14, 59), Utc(2024, 3, 1, 10, 15)},
      {"*/15 * * * *", Utc(2024, 3, 1, 10, 15) + milliseconds(500), Utc(2024, 3, 1, 10, 30)},
      {"*/15 * * * *", Utc(2024, 12, 31, 23, 50), Utc(2025, 1, 1, 0, 0)},
      {"0 0 * * *", Utc(2024, 3, 1, 0, 0), Utc(2024, 3, 2, 0, 0)},
      {"30 8 * * MON-FRI", Utc(2024, 3, 1, 9, 0), Utc(2024, 3, 4, 8, 30)},  // Friday to Monday
      {"0 0 * * 7", Utc(2024, 3, 1, 0, 0), Utc(2024, 3, 3, 0, 0)},          // 7 is Sunday
      {"59 23 31 DEC *", Utc(2024, 1, 1, 0, 0), Utc(2024, 12, 31, 23, 59)},
      {"0 0 1 jan,Jul *", Utc(2024, 2, 1, 0, 0), Utc(2024, 7, 1, 0, 0)},
      {"0 0 31 * *", Utc(2024, 4, 1, 0, 0), Utc(2024, 5, 31, 0, 0)},  // skips 30-day April
      {"0 0 29 2 *", Utc(2024, 3, 1, 0, 0), Utc(2028, 2, 29, 0, 0)},
      {"0 0 29 2 *", Utc(2096, 3, 1, 0, 0), Utc(2104, 2, 29, 0, 0)},  // 2100 is no leap year
      {"0 0 30 2 *", Utc(2024, 1, 1, 0, 0), std::nullopt},
      // Both day fields restricted: either one matches (Monday 4 March before 1 April).
      {"0 12 1 * MON", Utc(2024, 3, 1, 12, 0), Utc(2024, 3, 4, 12, 0)},
      // A day field that begins with * restricts together with the other: odd days that are
      // Mondays.
      {"0 12 */2 * MON", Utc(2024, 3, 1, 0, 0), Utc(2024, 3, 11, 12, 0)},
      {"0 12 * * MON", Utc(2024, 3, 1, 0, 0), Utc(2024, 3, 4, 12, 0)},
  };
  for (const auto& c : cases) Check(c);
}

// Central European time: 2024-03-31 02:00 CET jumps to 03:00 CEST (01:00 UTC), and
// 2024-10-27 03:00 CEST falls back to 02:00 CET (01:00 UTC).
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST_F(CronNextTest, FollowsTheLocalZone) {
  UseZone(kCentralEurope);
  Check({"0 0 * * *", Utc(2024, 3, 30, 12, 0), Utc(2024, 3, 30, 23, 0)});  // midnight CET
  Check({"0 0 * * *", Utc(2024, 6, 1, 12, 0), Utc(2024, 6, 1, 22, 0)});    // midnight CEST
}

TEST_F(CronNextTest, SpringForwardRunsSkippedTimesWhenTheClockJumps) {
  UseZone(kCentralEurope);
  const Case cases[] = {
      // 02:30 does not exist on 31 March: the run happens at the jump, 03:00 CEST.
      {"30 2 * * *", Utc(2024, 3, 30, 23, 0), Utc(2024, 3, 31, 1, 0)},
      {"30 2 * * *", Utc(2024, 3, 31, 1, 0), Utc(2024, 4, 1, 0, 30)},
      // Hourly: 02:00 falls into the gap and coincides with 03:00; one run, not two.
      {"0 * * * *", Utc(2024, 3, 31, 0, 30), Utc(2024, 3, 31, 1, 0)},
      {"0 * * * *", Utc(2024, 3, 31, 1, 0), Utc(2024, 3, 31, 2, 0)},
      {"15 1 * * *", Utc(2024, 3, 30, 23, 0), Utc(2024, 3, 31, 0, 15)},  // before the gap
  };
  for (const auto& c : cases) Check(c);
}

TEST_F(CronNextTest, FallBackRunsFixedTimesOnceAndHourlyJobsEveryHour) {
  UseZone(kCentralEurope);
  const Case cases[] = {
      // 02:30 happens twice on 27 October; a daily job runs at the first.
      {"30 2 * * *", Utc(2024, 10, 27, 0, 0), Utc(2024, 10, 27, 0, 30)},
      {"30 2 * * *", Utc(2024, 10, 27, 0, 30), Utc(2024, 10, 28, 1, 30)},
      // Starting inside the repeated hour does not run it again.
      {"30 2 * * *", Utc(2024, 10, 27, 1, 10), Utc(2024, 10, 28, 1, 30)},
      // An hourly job runs in both passes, once per real hour.
      {"30 * * * *", Utc(2024, 10, 27, 0, 30), Utc(2024, 10, 27, 1, 30)},
      {"30 * * * *", Utc(2024, 10, 27, 1, 30), Utc(2024, 10, 27, 2, 30)},
      {"0 * * * *", Utc(2024, 10, 27, 0, 40), Utc(2024, 10, 27, 1, 0)},
  };
  for (const auto& c : cases) Check(c);
}

}  // namespace
}  // namespace skyvane::cron
