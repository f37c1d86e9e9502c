/*
 * Reads every stored recurring container once and hands each one that is not suspended to
 * whichever scheduling is in use; a failure for one container is logged and skipped.
 */
#include "base/background/recurring_container.h"

#include "base/database/recurring_container.h"
#include "base/logging/logging.h"

namespace skyvane::background {

Status ScheduleStoredRecurringContainers(database::DbMap& db,
                                         RecurringContainerScheduling& scheduling) {
  auto containers = database::GetAllRecurringContainers(db);
  // The read error is passed on unchanged, and nothing has been scheduled when this happens.
  if (!containers) return std::unexpected(containers.error());
  for (const database::RecurringContainer& container : *containers) {
    if (container.suspended) continue;
    if (Status enqueued = scheduling.EnqueueRecurringContainer(container); !enqueued) {
      logging::Error("Failed to enqueue recurring container",
                     {{"containerId", container.id}, {"error", enqueued.error()}});
    }
  }
  return {};
}

}  // namespace skyvane::background
