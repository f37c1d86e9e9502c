#include <string_view>

#include "base/background/sysinfo_internal.h"
#include "base/database/datapoints.h"
#include "base/logging/logging.h"
#include "base/monitoring/thresholds.h"

namespace skyvane::background {

void checkCpuAlerting(const monitoring::AlertSink& sink, std::string_view machineId) {
  auto avg = database::GetCpuAvg(sink.db, machineId);
  if (!avg) {
    // No row: the average stays below the alerting range, or there are no readings.
    if (!database::IsNoRows(avg.error())) {
      logging::Error("Failed to fetch cpu usage", {{"error", avg.error()}});
    }
    return;
  }
  if (avg->usage > monitoring::CpuCritical) {
    monitoring::CpuAlert(sink, avg->usage * 100, avg->serverId, monitoring::SeverityCritical);
  } else if (avg->usage > monitoring::CpuWarning) {
    monitoring::CpuAlert(sink, avg->usage * 100, avg->serverId, monitoring::SeverityWarning);
  }
}

}  // namespace skyvane::background
