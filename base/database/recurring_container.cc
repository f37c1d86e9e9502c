/*
 * Stores recurring containers, their runs and each run's output lines through the DbMap mapper.
 * The container definition is kept as JSON bytes: PreInsert and PreUpdate encode `container` into
 * `containerData` just before a write, and PostGet decodes it back after a read, so callers only
 * work with `container`. A run is created with its end time equal to its start, and one of the
 * end-time markers later moves the end forward. Output lines carry a position and are read back in
 * that order. The batch writes pack their whole input into one JSON parameter, which the statement
 * unpacks into rows.
 */
#include "base/database/recurring_container.h"

#include <chrono>
#include <utility>

#include "lib/json/json.h"
#include "lib/uuid/uuid.h"

namespace skyvane::database {
namespace {

// Encoding cannot fail: text that is not UTF-8 is replaced.
Status encodeContainer(RecurringContainer& container) {
  const std::string text = json::Encode(container.container);
  // `containerData` holds the text as raw bytes, and assign replaces whatever an earlier encode
  // left there.
  container.containerData.assign(text.begin(), text.end());
  return {};
}

// Returns the first row of a query. A query error passes through unchanged, an empty result
// becomes NotFound, and any rows after the first are ignored.
Result<RecurringContainer> oneOrNotFound(Result<std::vector<RecurringContainer>> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return Fail(ErrorKind::NotFound, "recurring container not found");
  return std::move(rows->front());
}

}  // namespace

// Both write hooks encode again, so a record changed after it was read stores its current
// definition and not the bytes it was read with.
Status RecurringContainer::PreInsert(dbmap::SqlExecutor&) { return encodeContainer(*this); }

Status RecurringContainer::PreUpdate(dbmap::SqlExecutor&) { return encodeContainer(*this); }

// A column that was never written (NULL, or empty) holds an empty definition.
Status RecurringContainer::PostGet(dbmap::SqlExecutor&) {
  // The definition is reset first, so an object reused for another read never keeps the old
  // definition when the column is empty.
  container = Container{};
  if (containerData.empty()) return {};
  // The bytes are viewed as characters without a copy, so the view is only valid while
  // `containerData` is unchanged.
  const std::string_view text(reinterpret_cast<const char*>(containerData.data()),
                              containerData.size());
  if (Status decoded = json::DecodeInto(text, container); !decoded) {
    return Fail("decode stored container", decoded.error());
  }
  return {};
}

Result<RecurringContainer> GetRecurringContainer(DbMap& db, std::string_view containerId) {
  // This looks up the primary row only, so at most one row is expected, and oneOrNotFound turns
  // none into NotFound.
  return oneOrNotFound(db.Select<RecurringContainer>(
      "select * from recurring_container where id = $1", containerId));
}

Result<std::vector<RecurringContainer>> GetRecurringContainersByServer(DbMap& db,
                                                                       std::string_view serverId) {
  return db.Select<RecurringContainer>("select * from recurring_container where server_id = $1",
                                       serverId);
}

Result<std::vector<RecurringContainer>> GetAllRecurringContainers(DbMap& db) {
  return db.Select<RecurringContainer>("select * from recurring_container");
}

Result<RecurringContainer> CreateRecurringContainer(DbMap& db, RecurringContainer container) {
  // Any id the caller set is overwritten. The argument is a by-value copy, so only the returned
  // record carries the new id.
  container.id = uuid::NewRandom();
  if (Status inserted = db.Insert(container); !inserted) return std::unexpected(inserted.error());
  return container;
}

Status UpdateRecurringContainer(DbMap& db, RecurringContainer& container,
                                std::string_view expectedId) {
  // The row stays locked from finding it to rewriting it, so a concurrent delete cannot leave
  // the update writing nothing while it reports success.
  Result<Transaction> tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  // The row is found by server and name, not by id. `for update` holds it locked until the commit,
  // so it cannot change between this read and the rewrite.
  auto found = oneOrNotFound(tx->Select<RecurringContainer>(
      "select * from recurring_container where server_id = $1 and name = $2 for update",
      container.serverId, container.name));
  if (!found) return std::unexpected(found.error());
  // An empty expectedId skips the check, so whichever row has that name is rewritten.
  if (!expectedId.empty() && found->id != expectedId) {
    return Fail(ErrorKind::Conflict, "another recurring container of the server has that name");
  }
  // The record takes the found row's id so that Update targets that row. The caller's record is a
  // reference, so it sees the id too.
  container.id = found->id;
  if (auto updated = tx->Update(container); !updated) return std::unexpected(updated.error());
  // The commit's result is the update's result. Every earlier failure returns before this point
  // without committing.
  return tx->Commit();
}

Status DeleteRecurringContainer(DbMap& db, std::string_view containerId) {
  auto deleted = db.Exec("delete from recurring_container where id = $1", containerId);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

Result<Server> GetServerByRecurringContainer(DbMap& db, std::string_view containerId) {
  auto servers = db.Select<Server>(
      "select s.* from servers s join recurring_container rc on rc.server_id = s.machine_id "
      "where rc.id = $1",
      containerId);
  if (!servers) return std::unexpected(servers.error());
  if (servers->empty()) return Fail(ErrorKind::NotFound, "server of recurring container not found");
  return std::move(servers->front());
}

Result<std::vector<RecurringContainerRun>> GetRecurringContainerRuns(DbMap& db,
                                                                     std::string_view containerId) {
  return db.Select<RecurringContainerRun>(
      "select * from recurring_container_run where recurring_container_id = $1 "
      "order by start_time desc",
      containerId);
}

Result<RecurringContainerRun> CreateRecurringContainerRun(DbMap& db, std::string_view containerId) {
  RecurringContainerRun run;
  run.id = uuid::NewRandom();
  run.recurringContainerId = std::string(containerId);
  // The time is cut to whole microseconds, and the end equals the start until a marker closes the
  // run.
  run.startTime =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  run.endTime = run.startTime;
  if (Status inserted = db.Insert(run); !inserted) return std::unexpected(inserted.error());
  return run;
}

Status LogRecurringContainerRunMessage(DbMap& db, std::string_view runId, std::string_view message,
                                       std::int32_t position) {
  // Each single line gets a fresh random id.
  RecurringContainerLogEntry entry{.id = uuid::NewRandom(),
                                   .recurringContainerRunId = std::string(runId),
                                   .message = std::string(message),
                                   .position = position};
  return db.Insert(entry);
}

namespace {

// A line as the batch statement reads it from its JSON parameter.
struct BatchedLine {
  std::string id;
  std::string run;
  std::string message;
  std::int32_t position = 0;
};
// The keys of the encoded lines must match the column names in the batch statement's recordset
// definition: id, run, message and position.
SKYVANE_RECORD(BatchedLine, SKYVANE_FIELD(BatchedLine, id, "-", "id"),
               SKYVANE_FIELD(BatchedLine, run, "-", "run"),
               SKYVANE_FIELD(BatchedLine, message, "-", "message"),
               SKYVANE_FIELD(BatchedLine, position, "-", "position"));

}  // namespace

// One JSON parameter carries the whole batch, so the statement's text stays the same whatever
// the batch's size.
Status LogRecurringContainerRunMessages(DbMap& db,
                                        std::span<const RecurringContainerLogEntry> entries) {
  // An empty batch returns before any statement is sent.
  if (entries.empty()) return {};
  std::vector<BatchedLine> lines;
  lines.reserve(entries.size());
  for (const RecurringContainerLogEntry& entry : entries) {
    // An entry without an id gets a fresh random one, and an id that is already set is kept as it
    // is.
    lines.push_back({.id = entry.id.empty() ? uuid::NewRandom() : entry.id,
                     .run = entry.recurringContainerRunId,
                     .message = entry.message,
                     .position = entry.position});
  }
  // The lines form one insert statement, so they are stored together or not at all. For example,
  // three entries become a JSON array of three objects, and json_to_recordset turns that array
  // into three inserted rows.
  auto inserted = db.Exec(
      "insert into recurring_container_log_entry "
      "(id, recurring_container_run_id, message, position) "
      "select id, run, message, position "
      "from json_to_recordset($1::json) as l(id text, run text, message text, position int)",
      json::Encode(lines));
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

Result<std::vector<std::string>> GetRecurringContainerLogs(DbMap& db, std::string_view runId) {
  auto rows = db.Exec(
      "select message from recurring_container_log_entry where recurring_container_run_id = $1 "
      "order by position",
      runId);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> messages;
  // The row count is reserved up front, and each message is read from the only column, in position
  // order.
  messages.reserve(static_cast<std::size_t>(rows->Rows()));
  for (int row = 0; row < rows->Rows(); ++row) messages.emplace_back(rows->Text(row, 0));
  return messages;
}

Status MarkRecurringContainerRunEndTime(DbMap& db, std::string_view runId) {
  // `greatest` guards against a start time from the process clock that is ahead of the database's
  // now(). For example, with a start at second 5 and now() at second 3, the end becomes 5 s plus
  // one microsecond.
  auto marked = db.Exec(
      "update recurring_container_run "
      "set end_time = greatest(now(), start_time + interval '1 microsecond') where id = $1",
      runId);
  if (!marked) return std::unexpected(marked.error());
  return {};
}

Status MarkRecurringContainerRunsEndTime(DbMap& db, std::span<const std::string> runIds) {
  // An empty list returns before any statement is sent.
  if (runIds.empty()) return {};
  // The ids travel as one JSON array that is expanded into a set. Ids that match no run simply
  // update nothing.
  auto marked = db.Exec(
      "update recurring_container_run "
      "set end_time = greatest(now(), start_time + interval '1 microsecond') "
      "where id in (select json_array_elements_text($1::json))",
      json::Encode(std::vector<std::string>(runIds.begin(), runIds.end())));
  if (!marked) return std::unexpected(marked.error());
  return {};
}

}  // namespace skyvane::database
