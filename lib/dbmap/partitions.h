#pragma once

// Upkeep of range-partitioned tables shared by the tables kept that way. Changes to partitions
// are serialised between processes over one database by a transaction-level advisory lock, so
// they also pass a pooler in transaction mode.
//
//   auto tx = dbmap::BeginLocked(db, lockKey);       // held until *tx ends
//   auto names = dbmap::PartitionsOf(*tx, "activity");

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dbmap/dbmap.h"
#include "lib/error/error.h"

namespace skyvane::dbmap {

// A transaction that holds the advisory lock `key` until it ends.
Result<Transaction> BeginLocked(DbMap& db, std::int64_t key);

// The names of the partitions directly under `parent`.
Result<std::vector<std::string>> PartitionsOf(SqlExecutor& db, std::string_view parent);

// Whether a table, index or other relation of this name exists in the search path.
Result<bool> RelationExists(SqlExecutor& db, std::string_view name);

// The number that follows `prefix` in a partition's name when it is exactly `digits` decimal
// digits ("activity_p202612" with prefix "activity_p" and 6 digits: 202612); nullopt for any
// other name.
std::optional<int> NumberAfterPrefix(std::string_view name, std::string_view prefix,
                                     std::size_t digits);

}  // namespace skyvane::dbmap
