#pragma once

// Preparing the database at start: the connection pool, the registration of every stored
// record with its table, and bringing the schema up to date.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/database/mapper.h"
#include "lib/error/error.h"
#include "lib/pg/conninfo.h"
#include "lib/pg/pool.h"

namespace skyvane::database {

// The database handles the application owns: the pool and the record mapper on it.
struct Database {
  std::shared_ptr<pg::Pool> pool;
  std::shared_ptr<DbMap> map;
};

// The key of the PostgreSQL advisory lock every migration runs under, the same in every process
// of this system ("skyvane" in ASCII), so processes that start at once migrate one at a time.
inline constexpr std::int64_t MigrationLockKey = 0x736b7976616e65;

// Opens the pool on the connection string (URL or key/value form) with `limits`, registers the
// tables and, when `migrate` is set, creates what is missing and runs every upgrade step. Any
// failure is meant to end the process.
// The migration's advisory lock spans its statements, so it runs on a session of
// `sessionConnString` when one is given (a direct connection beside a pooler in transaction mode).
Result<Database> SetupDatabase(bool migrate, std::string_view connString,
                               const pg::PoolLimits& limits = {},
                               std::string_view sessionConnString = {});

// Registers the stored records, except packages, with their tables and unique-together lists,
// in the order in which missing tables are created.
Status RegisterTables(DbMap& map);

// Creates missing tables (packages as a table hash-partitioned by server), then runs the upgrade
// steps in order and indexes the referencing columns. Expects RegisterTables to have run. All of
// it runs on one session of the pool that holds the advisory lock MigrationLockKey, without the
// pool's statement limit; the session is closed afterwards, which ends the lock. Steps that
// succeeded before a failure stay applied; running it again repeats them harmlessly.
Status MigrateSchema(DbMap& map);

}  // namespace skyvane::database
