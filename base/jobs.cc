#include "base/jobs.h"

#include <chrono>
#include <thread>

#include "base/background/helper.h"
#include "base/background/sysinfo.h"
#include "base/logging/logging.h"

namespace skyvane::base {

Status StartJobs() {
  logging::Info("Setting up job runner");
  if (auto scheduler = background::Initialize(); !scheduler) return scheduler;

  // The nightly clean-up of measurements joins here with the metrics retention.

  // A first refresh right away; the scheduled ones only come after their interval.
  std::thread([] { background::RefreshSysinfo(); }).detach();

  // Recurring containers are scheduled here once they exist.

  if (auto job = background::EnqueueScheduledJob(std::chrono::minutes(15),
                                                 [] { background::RefreshSysinfo(); });
      !job) {
    return std::unexpected(job.error());
  }
  return {};
}

}  // namespace skyvane::base
