#pragma once

// Preparing the database at start: the connection pool, the registration of every stored
// record with its table, and bringing the schema up to date.

#include <memory>
#include <string_view>

#include "base/database/mapper.h"
#include "lib/error/error.h"
#include "lib/pg/pool.h"

namespace skyvane::database {

// The database handles the application owns: the pool and the record mapper on it.
struct Database {
  std::shared_ptr<pg::Pool> pool;
  std::shared_ptr<DbMap> map;
};

// Opens the pool on the connection string (URL or key/value form), registers the tables and,
// when `migrate` is set, creates what is missing and runs every upgrade step. Any failure is
// meant to end the process.
Result<Database> SetupDatabase(bool migrate, std::string_view connString);

// Registers the stored records, except packages, with their tables and unique-together lists,
// in the order in which missing tables are created.
Status RegisterTables(DbMap& map);

// Creates missing tables (packages as a table partitioned by server), then runs the upgrade
// steps in order and indexes the referencing columns. Expects RegisterTables to have run. Steps
// that succeeded before a failure stay applied; running it again repeats them harmlessly.
Status MigrateSchema(DbMap& map);

}  // namespace skyvane::database
