#pragma once

// Five-field cron expressions: minute, hour, day of month, month, day of week.
//
//   auto schedule = cron::Parse("*/15 8-18 * * MON-FRI");
//   if (!schedule) return std::unexpected(schedule.error());
//   auto next = schedule->Next(std::chrono::system_clock::now());
//
// Fields take `*`, values, ranges `a-b`, steps `*/n`, `a-b/n` and `a/n` (a to the field's end),
// and comma lists of these. Months also take JAN-DEC and weekdays SUN-SAT, in any letter case;
// weekday 7 is Sunday, like 0. `?` stands for `*` in the two day fields. When both day fields are
// restricted (neither begins with `*` or `?`), a day matches if either field matches, as in
// crontab(5); otherwise both must match. There is no seconds field and there are no descriptors
// such as @daily.

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::cron {

class Schedule {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The first whole minute strictly after `after` that the expression matches in the process's
  // local time zone (TZ), or nullopt when it never matches (such as "0 0 30 2 *").
  //
  // Daylight saving: a matching wall time that a spring-forward gap skips runs at the moment
  // the clock jumps, so a daily job is not lost. A wall time that a fall-back repeats runs
  // once, at its first occurrence, unless the hour field is `*`: an hourly job keeps running
  // every real hour through the repeated one.
  std::optional<TimePoint> Next(TimePoint after) const;

  const std::string& Expression() const { return expression_; }

  // Field sets, exposed for callers that describe a schedule.
  struct Fields {
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days;        // 1-31
    std::bitset<13> months;      // 1-12
    std::bitset<7> weekdays;     // 0 = Sunday
    bool anyDayOfMonth = false;  // the field began with `*` or `?`
    bool anyDayOfWeek = false;
  };
  const Fields& GetFields() const { return fields_; }

 private:
  friend Result<Schedule> Parse(std::string_view expression);
  Schedule(std::string expression, Fields fields)
      : expression_(std::move(expression)), fields_(fields) {}

  std::optional<std::int64_t> nextCivil(std::int64_t civil) const;
  bool dayMatches(std::int64_t days) const;

  std::string expression_;
  Fields fields_;
};

Result<Schedule> Parse(std::string_view expression);

}  // namespace skyvane::cron
