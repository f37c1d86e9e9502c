#pragma once

// Recurring containers: one-shot containers run on a cron schedule, their runs and the output
// lines of each run.

#include <cstdint>
#include <string>
#include <vector>

#include "base/database/models_container.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::database {

// containerData is the stored JSON text of container, kept in step by the store's hooks: the
// definition becomes its JSON before a write and is read back from it after a read.
struct RecurringContainer {
  std::string id;        // UUID made by the store
  std::string schedule;  // five-field cron expression
  std::string name;      // unique per server; also the container's name on the satellite
  bool suspended = false;
  std::string serverId;
  std::vector<uint8_t> containerData;
  Container container;

  Status PreInsert(dbmap::SqlExecutor&);
  Status PreUpdate(dbmap::SqlExecutor&);
  Status PostGet(dbmap::SqlExecutor&);
};
SKYVANE_RECORD(RecurringContainer, SKYVANE_FIELD(RecurringContainer, id, "id,primarykey", "id"),
               SKYVANE_FIELD(RecurringContainer, schedule, "schedule", "schedule"),
               SKYVANE_FIELD(RecurringContainer, name, "name", "name"),
               SKYVANE_FIELD(RecurringContainer, suspended, "suspended", "suspended"),
               SKYVANE_FIELD(RecurringContainer, serverId, "server_id", "-"),
               SKYVANE_FIELD(RecurringContainer, containerData, "container", "-"),
               SKYVANE_FIELD(RecurringContainer, container, "-", "container"));

// One execution; endTime equals startTime until the run has ended.
struct RecurringContainerRun {
  std::string id;
  std::string recurringContainerId;
  record::Time startTime = record::ZeroTime;
  record::Time endTime = record::ZeroTime;
};
SKYVANE_RECORD(RecurringContainerRun,
               SKYVANE_FIELD(RecurringContainerRun, id, "id,primarykey", "id"),
               SKYVANE_FIELD(RecurringContainerRun, recurringContainerId, "recurring_container_id",
                             "-"),
               SKYVANE_FIELD(RecurringContainerRun, startTime, "start_time", "startTime"),
               SKYVANE_FIELD(RecurringContainerRun, endTime, "end_time", "endTime"));

// One output line of a run; position counts from 0. Read back as plain messages only.
struct RecurringContainerLogEntry {
  std::string id;
  std::string recurringContainerRunId;
  std::string message;
  int32_t position = 0;
};
SKYVANE_RECORD(RecurringContainerLogEntry,
               SKYVANE_FIELD(RecurringContainerLogEntry, id, "id,primarykey", "-"),
               SKYVANE_FIELD(RecurringContainerLogEntry, recurringContainerRunId,
                             "recurring_container_run_id", "-"),
               SKYVANE_FIELD(RecurringContainerLogEntry, message, "message", "-"),
               SKYVANE_FIELD(RecurringContainerLogEntry, position, "position", "-"));

}  // namespace skyvane::database
