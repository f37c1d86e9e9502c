#pragma once

// What every satellite of the fleet fetches once after enrolment, options.concurrency at a time.

#include <atomic>
#include <cstddef>
#include <stop_token>
#include <string_view>

#include "base/logging/logging.h"
#include "lib/sync/task_pool.h"
#include "tools/satellite-sim/enroller.h"
#include "tools/satellite-sim/fleet.h"

namespace skyvane::sim {

// Runs pull(options, satellite) for each satellite; a failure is logged as `failure` with the
// server's host name. Answers how many pulls succeeded.
template <class Pull>
std::size_t PullAll(const EnrollOptions& options, Fleet& fleet, std::stop_token stop,
                    std::string_view failure, Pull pull) {
  std::atomic<std::size_t> pulled{0};
  sync::TaskPool pool(options.concurrency, options.concurrency * 4);
  for (std::size_t i = 0; i < fleet.Size(); ++i) {
    pool.Submit([&, i] {
      if (stop.stop_requested()) return;
      Satellite& satellite = fleet.At(i);
      if (auto done = pull(options, satellite); !done) {
        logging::Warn(failure, {{"server", satellite.Id().hostname}, {"error", done.error()}});
        return;
      }
      ++pulled;
    });
  }
  pool.Wait();
  return pulled.load();
}

}  // namespace skyvane::sim
