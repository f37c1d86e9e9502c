/*
 * Takes tm_gmtoff from localtime_r; a failed conversion gives 0, as for UTC.
 */
#include "lib/cron/local_offset.h"

#include <ctime>

namespace skyvane::cron {

std::int64_t LocalOffsetAt(std::int64_t t) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace skyvane::cron
