#pragma once

#include "lib/error/error.h"

namespace skyvane::base {

// Creates and starts the job scheduler and schedules the background jobs of start-up:
// the nightly clean-up, a first refresh right away, recurring containers, and the periodic
// package and system-information refreshes. A failure other than the clean-up's is fatal.
Status StartJobs();

}  // namespace skyvane::base
