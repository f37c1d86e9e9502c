#include "base/jobs.h"

#include "base/background/helper.h"
#include "base/logging/logging.h"

namespace skyvane::base {

Status StartJobs() {
  logging::Info("Setting up job runner");
  if (auto scheduler = background::Initialize(); !scheduler) return scheduler;
  // The refresh, clean-up and recurring-container jobs are scheduled here as they land.
  return {};
}

}  // namespace skyvane::base
