#pragma once

// The activity table: entries are only ever added, and read newest first. Nothing here changes
// or removes an entry; whole months leave by the retention (partitions.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/activity/entry.h"
#include "lib/dbmap/dbmap.h"
#include "lib/error/error.h"
#include "lib/json/traits.h"

namespace skyvane::activity {

// Adds the entry through `db`: inside the caller's transaction when it is one, so the entry
// commits or rolls back with the change it describes.
Status Record(dbmap::SqlExecutor& db, const Entry& entry);

// Where a page of entries ends: the next page starts after it.
struct Cursor {
  record::Time at = record::ZeroTime;
  std::int64_t id = 0;
};

// "<microseconds since the epoch>.<id>"; nullopt for anything else.
std::string EncodeCursor(const Cursor& cursor);
std::optional<Cursor> DecodeCursor(std::string_view text);

struct Filter {
  std::string serverId;  // a machine id, or "fleet" for the fleet-wide entries; empty: all
  std::string actor;     // the actor's id or name; empty: all
  std::string action;    // exact action name; empty: all
  std::optional<record::Time> from;  // inclusive
  std::optional<record::Time> to;    // exclusive
  std::optional<Cursor> after;       // the previous page's last entry
  int limit = 100;
};

// An entry as the API answers it.
struct StoredEntry {
  std::int64_t id = 0;
  record::Time at = record::ZeroTime;
  std::string actorKind;
  std::string actorId;
  std::string actorName;
  std::string action;
  std::string target;  // the machine id, or "fleet"
  json::RawMessage params;
  std::string outcome;  // "success" or "error"
  std::string error;
  std::string requestId;
};
SKYVANE_RECORD(StoredEntry, SKYVANE_FIELD(StoredEntry, id, "-", "id"),
               SKYVANE_FIELD(StoredEntry, at, "-", "at"),
               SKYVANE_FIELD(StoredEntry, actorKind, "-", "actorKind"),
               SKYVANE_FIELD(StoredEntry, actorId, "-", "actorId"),
               SKYVANE_FIELD(StoredEntry, actorName, "-", "actorName"),
               SKYVANE_FIELD(StoredEntry, action, "-", "action"),
               SKYVANE_FIELD(StoredEntry, target, "-", "target"),
               SKYVANE_FIELD(StoredEntry, params, "-", "params"),
               SKYVANE_FIELD(StoredEntry, outcome, "-", "outcome"),
               SKYVANE_FIELD(StoredEntry, error, "-", "error"),
               SKYVANE_FIELD(StoredEntry, requestId, "-", "requestId"));

// Newest first, at most filter.limit entries.
Result<std::vector<StoredEntry>> List(dbmap::SqlExecutor& db, const Filter& filter);

}  // namespace skyvane::activity
