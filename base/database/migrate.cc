#include "base/database/migrate.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <typeindex>

#include "base/database/mapper.h"
#include "base/database/migrate_steps.h"
#include "base/database/models_packages.h"
#include "lib/pg/pool.h"

namespace skyvane::database {
namespace {

// How long a starting process waits for another one's migration. Migrating this schema takes
// seconds, index builds on a large fleet a minute or two; a process still waiting after five
// minutes is behind a migration that hangs and had better stop with an error than wait forever.
constexpr auto MigrationLockWait = std::chrono::minutes(5);

// Takes the migration lock, then lifts the statement limit for the steps, whose index builds
// and table rewrites may run long. The pool's lock limit stays: a step waiting for a table lock
// queues every later statement on that table behind it.
Status lockAndLift(pg::Connection& conn) {
  const auto sql = fmt::format(
      "set lock_timeout = {}; set statement_timeout = 0; select pg_advisory_lock({}); "
      "reset lock_timeout",
      std::chrono::duration_cast<std::chrono::milliseconds>(MigrationLockWait).count(),
      MigrationLockKey);
  if (auto r = conn.ExecSimple(sql); !r) return Fail("take the migration lock", r.error());
  return {};
}

Status createTables(const DbMap& map, pg::Connection& conn) {
  for (const TableMap* t : map.Tables()) {
    if (auto r = conn.ExecSimple(t->CreateTableSql(true)); !r) {
      return Fail("create table " + t->TableName(), r.error());
    }
  }
  return {};
}

// Packages are hash-partitioned by server into a fixed number of buckets (made by an upgrade
// step), so their table is created apart from the generated ones.
Status createPackageTable(DbMap& map, pg::Connection& conn) {
  const TableMap* table = map.TableFor(std::type_index(typeid(Package)));
  if (!table) {
    auto added = map.AddTableWithName<Package>("packages");
    if (!added) return Fail("register table", added.error());
    if (auto st = (*added)->SetUniqueTogether({"name", "server_id"}); !st) return st;
    table = *added;
  }
  std::string sql = table->CreateTableSql(true);
  if (sql.ends_with(';')) sql.pop_back();
  sql += " partition by hash (server_id)";
  if (auto res = conn.ExecSimple(sql); !res) return Fail("create table packages", res.error());
  return {};
}

Status runSteps(pg::Connection& conn) {
  const auto steps = MigrationSteps();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (auto res = conn.ExecSimple(steps[i]); !res) {
      return Fail(fmt::format("migration step {}", i + 1), res.error());
    }
  }
  if (auto res = conn.ExecSimple(ReferenceIndexes()); !res) {
    return Fail("create reference indexes", res.error());
  }
  return {};
}

}  // namespace

Status MigrateSchema(DbMap& map) {
  auto conn = map.Pool().Acquire();
  if (!conn) return std::unexpected(conn.error());
  // Closing the session, rather than handing it back, ends the advisory lock and the lifted
  // limit on every way out.
  struct DiscardAtEnd {
    pg::Connection& conn;
    ~DiscardAtEnd() { conn.Discard(); }
  } discard{**conn};

  if (auto st = lockAndLift(**conn); !st) return st;
  if (auto st = createTables(map, **conn); !st) return st;
  if (auto st = createPackageTable(map, **conn); !st) return st;
  return runSteps(**conn);
}

Result<Database> SetupDatabase(bool migrate, std::string_view connString,
                               const pg::PoolLimits& limits, std::string_view sessionConnString) {
  auto pool = pg::Pool::Create(connString, limits);
  if (!pool) return Fail("invalid database connection string", pool.error());
  auto map = std::make_shared<DbMap>(*pool);
  if (auto st = RegisterTables(*map); !st) return std::unexpected(st.error());
  if (!migrate) return Database{std::move(*pool), std::move(map)};
  if (sessionConnString.empty() || sessionConnString == connString) {
    if (auto st = MigrateSchema(*map); !st) return std::unexpected(st.error());
    return Database{std::move(*pool), std::move(map)};
  }
  auto sessions = SetupDatabase(true, sessionConnString, limits);
  if (!sessions) return std::unexpected(sessions.error());
  return Database{std::move(*pool), std::move(map)};
}

}  // namespace skyvane::database
