#pragma once

// Runs the start-up schema preparation against one test database, on a mapper of its own, so
// tests neither share nor install the process-wide handles.

#include <chrono>
#include <memory>
#include <string>

#include "base/database/datapoint_days.h"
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

// The data points' days from today on, as the program makes them at start-up.
inline Status CreateDataPointDaysForTest(const std::string& url) {
  auto pool = pg::Pool::Create(url);
  if (!pool) return std::unexpected(pool.error());
  database::DbMap map(*pool);
  return database::CreateDataPointDays(map, std::chrono::time_point_cast<std::chrono::microseconds>(
                                                std::chrono::system_clock::now()));
}

}  // namespace skyvane::testing
