#include "base/background/datapoints.h"

#include <chrono>

#include "base/activity/partitions.h"
#include "base/database/datapoint_days.h"
#include "base/database/datapoints.h"
#include "base/logging/logging.h"

namespace skyvane::background {

void Cleanup(database::DbMap& db, std::chrono::days activityRetention) {
  if (Status st = database::CleanDataPoints(db); !st) {
    logging::Error("Failed to cleanup data points", {{"error", st.error()}});
  }
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  if (Status st = database::CreateDataPointDays(db, now); !st) {
    logging::Error("Failed to create days of data points", {{"error", st.error()}});
  }
  if (Status st = activity::CreatePartitions(db, now); !st) {
    logging::Error("Failed to create activity partitions", {{"error", st.error()}});
  }
  auto dropped = activity::DropExpiredPartitions(db, activityRetention, now);
  if (!dropped) {
    logging::Error("Failed to drop expired activity", {{"error", dropped.error()}});
  } else if (*dropped > 0) {
    logging::Info("Dropped expired activity", {{"months", std::to_string(*dropped)}});
  }
}

}  // namespace skyvane::background
