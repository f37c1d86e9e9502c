// Finding the next run: a search over wall-clock ("civil") minutes, mapped to real time one
// stretch of constant UTC offset at a time, so that daylight-saving changes are met explicitly.

#include <algorithm>

#include "lib/cron/cron.h"
#include "lib/cron/local_offset.h"

namespace skyvane::cron {

namespace {

using namespace std::chrono;

constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;
// Offset changes are looked for at this spacing; real zones never change twice within it.
constexpr std::int64_t kProbeStep = 6 * kHour;
// A day pattern that can match at all matches within 8 years (29 February across a skipped
// leap year), so a search that gets further than this will never succeed.
constexpr int kSearchYears = 9;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }

template <std::size_t N>
std::optional<int> nextBit(const std::bitset<N>& bits, int from) {
  for (int i = from; i < static_cast<int>(N); ++i) {
    if (bits[i]) return i;
  }
  return std::nullopt;
}

// The first instant in (from, to] whose offset differs from `offset`, if any.
std::optional<std::int64_t> firstOffsetChange(std::int64_t from, std::int64_t to,
                                              std::int64_t offset) {
  std::int64_t same = from;
  while (same < to) {
    const std::int64_t probe = std::min(same + kProbeStep, to);
    if (LocalOffsetAt(probe) == offset) {
      same = probe;
      continue;
    }
    std::int64_t changed = probe;
    while (changed - same > 1) {
      const std::int64_t mid = same + (changed - same) / 2;
      (LocalOffsetAt(mid) == offset ? same : changed) = mid;
    }
    return changed;
  }
  return std::nullopt;
}

// When `t` lies in the second pass of wall-clock times repeated by a fall-back, the wall time at
// which the first pass ended; those wall times have had their run already.
std::optional<std::int64_t> repeatedWallTimeEnd(std::int64_t t, std::int64_t offset) {
  const std::int64_t lookBack = std::max<std::int64_t>(t - kDay, 0);
  const std::int64_t earlierOffset = LocalOffsetAt(lookBack);
  if (earlierOffset <= offset) return std::nullopt;
  const auto change = firstOffsetChange(lookBack, t, earlierOffset);
  if (!change) return std::nullopt;
  const std::int64_t firstPassEnd = *change + earlierOffset;
  if (firstPassEnd <= t + offset) return std::nullopt;
  return firstPassEnd;
}

}  // namespace

bool Schedule::dayMatches(std::int64_t days) const {
  const year_month_day date{sys_days{std::chrono::days{days}}};
  const bool dayOfMonth = fields_.days[static_cast<unsigned>(date.day())];
  const bool dayOfWeek = fields_.weekdays[weekday{sys_days{std::chrono::days{days}}}.c_encoding()];
  if (fields_.anyDayOfMonth || fields_.anyDayOfWeek) return dayOfMonth && dayOfWeek;
  return dayOfMonth || dayOfWeek;
}

// The first matching wall-clock minute at or after `civil` (seconds of a clock that reads local
// time as if it were UTC).
std::optional<std::int64_t> Schedule::nextCivil(std::int64_t civil) const {
  civil = floorDiv(civil + kMinute - 1, kMinute) * kMinute;
  std::int64_t days = floorDiv(civil, kDay);
  int minuteOfDay = static_cast<int>((civil - days * kDay) / kMinute);
  const int lastYear =
      static_cast<int>(year_month_day{sys_days{std::chrono::days{days}}}.year()) + kSearchYears;
  for (;;) {
    const year_month_day date{sys_days{std::chrono::days{days}}};
    if (static_cast<int>(date.year()) > lastYear) return std::nullopt;
    if (!fields_.months[static_cast<unsigned>(date.month())]) {
      const year_month_day firstOfNext = (year_month{date.year(), date.month()} + months{1}) / 1;
      days = sys_days{firstOfNext}.time_since_epoch().count();
      minuteOfDay = 0;
      continue;
    }
    if (dayMatches(days)) {
      int hour = minuteOfDay / 60, minute = minuteOfDay % 60;
      while (auto h = nextBit(fields_.hours, hour)) {
        if (*h != hour) minute = 0;
        if (auto m = nextBit(fields_.minutes, minute)) {
          return days * kDay + *h * kHour + *m * kMinute;
        }
        hour = *h + 1;
        minute = 0;
      }
    }
    ++days;
    minuteOfDay = 0;
  }
}

std::optional<Schedule::TimePoint> Schedule::Next(TimePoint after) const {
  std::int64_t t = floor<seconds>(after).time_since_epoch().count() + 1;
  std::int64_t offset = LocalOffsetAt(t);
  std::int64_t lowCivil = t + offset;
  const bool everyHour = fields_.hours.all();
  if (!everyHour) {
    if (auto end = repeatedWallTimeEnd(t, offset)) lowCivil = std::max(lowCivil, *end);
  }
  // Each pass crosses one offset change; the bound only guards against a broken zone table.
  for (int pass = 0; pass < 1000; ++pass) {
    const auto civil = nextCivil(lowCivil);
    if (!civil) return std::nullopt;
    const std::int64_t candidate = *civil - offset;
    const auto change = firstOffsetChange(t, candidate, offset);
    if (!change) return TimePoint{seconds{candidate}};
    const std::int64_t newOffset = LocalOffsetAt(*change);
    if (newOffset > offset) {
      // Spring forward: wall times in [change + offset, change + newOffset) never happen.
      if (*civil < *change + newOffset) return TimePoint{seconds{*change}};
      lowCivil = *change + newOffset;
    } else {
      // Fall back: wall times from change + newOffset on come round a second time.
      lowCivil = everyHour ? *change + newOffset : *civil;
    }
    offset = newOffset;
    t = *change;
  }
  return std::nullopt;
}

}  // namespace skyvane::cron
