#include "base/database/migrate.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <typeindex>

#include "base/database/mapper.h"
#include "base/database/migrate_steps.h"
#include "base/database/models_packages.h"
#include "lib/pg/pool.h"

namespace skyvane::database {
namespace {

// Packages are partitioned by server, one partition per server row (see the triggers of the
// upgrade steps), so their table is created apart from the generated ones.
Status createPackageTable(DbMap& map) {
  const TableMap* table = map.TableFor(std::type_index(typeid(Package)));
  if (!table) {
    auto added = map.AddTableWithName<Package>("packages");
    if (!added) return Fail("register table", added.error());
    if (auto st = (*added)->SetUniqueTogether({"name", "server_id"}); !st) return st;
    table = *added;
  }
  std::string sql = table->CreateTableSql(true);
  if (sql.ends_with(';')) sql.pop_back();
  sql += " partition by list (server_id)";
  if (auto res = map.Exec(sql); !res) return Fail("create table packages", res.error());
  return {};
}

Status runSteps(DbMap& map) {
  const auto steps = MigrationSteps();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (auto res = map.Exec(steps[i]); !res) {
      return Fail(fmt::format("migration step {}", i + 1), res.error());
    }
  }
  if (auto res = map.Exec(ReferenceIndexes()); !res) {
    return Fail("create reference indexes", res.error());
  }
  return {};
}

}  // namespace

Status MigrateSchema(DbMap& map) {
  if (auto st = map.CreateTables(true); !st) return st;
  if (auto st = createPackageTable(map); !st) return st;
  return runSteps(map);
}

Result<Database> SetupDatabase(bool migrate, std::string_view connString) {
  auto pool = pg::Pool::Create(connString);
  if (!pool) return Fail("invalid database connection string", pool.error());
  auto map = std::make_shared<DbMap>(*pool);
  if (auto st = RegisterTables(*map); !st) return std::unexpected(st.error());
  if (migrate) {
    if (auto st = MigrateSchema(*map); !st) return std::unexpected(st.error());
  }
  return Database{*pool, std::move(map)};
}

}  // namespace skyvane::database
