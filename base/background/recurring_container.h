#pragma once

// Scheduling of recurring containers. The mode is chosen once at start: in process, each
// recurring container is a cron job of the process's scheduler; another mode may run them
// elsewhere. Handlers and the start-up only see this interface.
//
//   if (auto st = deps.recurring.EnqueueRecurringContainer(stored); !st) ...
//   ScheduleStoredRecurringContainers(db, deps.recurring);   // at start-up

#include "base/database/mapper.h"
#include "base/database/models_recurring.h"
#include "lib/error/error.h"

namespace skyvane::background {

class RecurringContainerScheduling {
 public:
  virtual ~RecurringContainerScheduling() = default;

  // Schedules the container by its schedule; a job it already had is replaced, so a container
  // never has two.
  virtual Status EnqueueRecurringContainer(const database::RecurringContainer& container) = 0;
  // Unschedules it; a container without a job is no error. Runs already started go on.
  virtual Status RemoveRecurringContainer(const database::RecurringContainer& container) = 0;

  // Remove, then enqueue; the first failure stops it.
  Status UpdateRecurringContainer(const database::RecurringContainer& container) {
    if (Status removed = RemoveRecurringContainer(container); !removed) return removed;
    return EnqueueRecurringContainer(container);
  }
};

// Schedules every stored recurring container that is not suspended. One that cannot be
// scheduled (a stored schedule that no longer parses) is logged and left out, so it cannot
// keep the process from starting; failing to read them is returned.
Status ScheduleStoredRecurringContainers(database::DbMap& db,
                                         RecurringContainerScheduling& scheduling);

}  // namespace skyvane::background
