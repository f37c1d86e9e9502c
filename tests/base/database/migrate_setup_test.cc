// The start-up entry point: it answers the database handles with every table registered, and
// refuses a connection string it cannot use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/database/migrate.h"
#include "tests/base/database/schema_catalog.h"
#include "tests/base/database/schema_expected.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

class SetupDatabaseTest : public PgTest {};

TEST_F(SetupDatabaseTest, AnswersHandlesWithEveryTableRegistered) {
  EXPECT_FALSE(database::SetupDatabase(true, "not a connection string").has_value());

  const auto db = database::SetupDatabase(true, Url());
  ASSERT_TRUE(db.has_value()) << db.error().Text();

  std::vector<std::string> registered;
  for (const auto* table : db->map->Tables()) registered.push_back(table->TableName());
  EXPECT_EQ(registered, SchemaTables());  // registration order, packages last
  EXPECT_EQ(Query(Url(), "select count(*) from pg_tables where schemaname = 'public'"),
            (std::vector<Row>{{std::to_string(SchemaTables().size())}}));
}

}  // namespace
}  // namespace skyvane::testing
