#include "base/background/datapoints.h"

#include "base/database/datapoints.h"
#include "base/logging/logging.h"

namespace skyvane::background {

void Cleanup(database::DbMap& db) {
  if (Status st = database::CleanDataPoints(db); !st) {
    logging::Error("Failed to cleanup data points", {{"error", st.error()}});
  }
}

}  // namespace skyvane::background
