#pragma once

// Recurring containers, their runs and the output lines of each run. A recurring container is
// one row whose container definition is JSON text in that row; deleting it deletes its runs and
// their lines (cascading foreign keys).
//
//   auto stored = database::CreateRecurringContainer(db, container);  // stored->id is new
//   auto run = database::CreateRecurringContainerRun(db, stored->id);
//   database::LogRecurringContainerRunMessage(db, run->id, "hello", 0);
//   database::MarkRecurringContainerRunEndTime(db, run->id);

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_recurring.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

// The recurring container with that id; NotFound when there is none.
Result<RecurringContainer> GetRecurringContainer(DbMap& db, std::string_view containerId);

// The server's recurring containers, in the database's order; empty when it has none.
Result<std::vector<RecurringContainer>> GetRecurringContainersByServer(DbMap& db,
                                                                       std::string_view serverId);

// Every recurring container of every server.
Result<std::vector<RecurringContainer>> GetAllRecurringContainers(DbMap& db);

// Stores the record under a new random id (replacing any id it carried) and answers the stored
// record. A name the server already has fails with Conflict.
Result<RecurringContainer> CreateRecurringContainer(DbMap& db, RecurringContainer container);

// Rewrites the row that the record's server and name find with every field of the record; the
// record takes that row's id. No such row fails with NotFound. When `expectedId` is not empty
// and the row found has another id, nothing is written and the update fails with Conflict: a
// changed name would otherwise rewrite the server's other recurring container of that name.
Status UpdateRecurringContainer(DbMap& db, RecurringContainer& container,
                                std::string_view expectedId = {});

// Deletes the row with that id, with its runs and their lines; no such row is no error.
Status DeleteRecurringContainer(DbMap& db, std::string_view containerId);

// The server the recurring container belongs to; NotFound when either is gone.
Result<Server> GetServerByRecurringContainer(DbMap& db, std::string_view containerId);

// The runs of the recurring container, newest start first; empty when it never ran.
Result<std::vector<RecurringContainerRun>> GetRecurringContainerRuns(DbMap& db,
                                                                     std::string_view containerId);

// A new run that starts now: start and end time are this process's current time.
Result<RecurringContainerRun> CreateRecurringContainerRun(DbMap& db, std::string_view containerId);

// Stores one output line of a run at its position.
Status LogRecurringContainerRunMessage(DbMap& db, std::string_view runId, std::string_view message,
                                       std::int32_t position);

// Stores many output lines, of any runs, in one statement: all of them or none.
Status LogRecurringContainerRunMessages(DbMap& db,
                                        std::span<const RecurringContainerLogEntry> entries);

// The run's output lines in order; empty when it has none.
Result<std::vector<std::string>> GetRecurringContainerLogs(DbMap& db, std::string_view runId);

// Sets the run's end time to the database's current time, and at least just past its start,
// so an ended run never reads as still going when the two clocks differ.
Status MarkRecurringContainerRunEndTime(DbMap& db, std::string_view runId);

// The same for several runs in one statement.
Status MarkRecurringContainerRunsEndTime(DbMap& db, std::span<const std::string> runIds);

}  // namespace skyvane::database
