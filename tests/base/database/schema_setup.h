#pragma once

// Runs the start-up schema preparation against one test database, on a mapper of its own, so
// tests neither share nor install the process-wide handles.

#include <memory>
#include <string>

#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "lib/error/error.h"
#include "lib/pg/pool.h"

namespace skyvane::testing {

inline Status MigrateForTest(const std::string& url) {
  auto pool = pg::Pool::Create(url);
  if (!pool) return std::unexpected(pool.error());
  database::DbMap map(*pool);
  if (auto st = database::RegisterTables(map); !st) return st;
  return database::MigrateSchema(map);
}

}  // namespace skyvane::testing
