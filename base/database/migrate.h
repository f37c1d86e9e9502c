#pragma once

// Preparing the database at start: the connection pool, the registration of every stored
// record with its table, and bringing the schema up to date.

#include <string_view>

#include "lib/error/error.h"

namespace skyvane::database {

class DbMap;

// Opens the pool from DATABASE_URL, installs the process-wide handles, registers the tables and,
// when `migrate` is set, creates what is missing and runs every upgrade step. Does nothing when
// the handles are already installed. Any failure is meant to end the process.
Status SetupDatabase(bool migrate);
// The same with an explicit connection string (URL or key/value form).
Status SetupDatabase(bool migrate, std::string_view connString);

// Registers the stored records, except packages, with their tables and unique-together lists,
// in the order in which missing tables are created.
Status RegisterTables(DbMap& map);

// Creates missing tables (packages as a table partitioned by server), then runs the upgrade
// steps in order and indexes the referencing columns. Expects RegisterTables to have run. Steps
// that succeeded before a failure stay applied; running it again repeats them harmlessly.
Status MigrateSchema(DbMap& map);

}  // namespace skyvane::database
