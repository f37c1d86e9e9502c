// The start-up entry point: it installs the process-wide handles once, with every table
// registered, and a later call leaves them alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/database/helper.h"
#include "base/database/migrate.h"
#include "tests/base/database/schema_catalog.h"
#include "tests/base/database/schema_expected.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

class SetupDatabaseTest : public PgTest {};

TEST_F(SetupDatabaseTest, InstallsHandlesOnceWithEveryTableRegistered) {
  ASSERT_FALSE(database::HasHandles()) << "another test of this binary installed handles";

  EXPECT_FALSE(database::SetupDatabase(true, "not a connection string").has_value());
  EXPECT_FALSE(database::HasHandles());

  const auto status = database::SetupDatabase(true, Url());
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  ASSERT_TRUE(database::HasHandles());

  std::vector<std::string> registered;
  for (const auto* table : database::Map().Tables()) registered.push_back(table->TableName());
  EXPECT_EQ(registered, SchemaTables());  // registration order, packages last
  EXPECT_EQ(Query(Url(), "select count(*) from pg_tables where schemaname = 'public'"),
            (std::vector<Row>{{std::to_string(SchemaTables().size())}}));

  // Once the handles exist a call returns at once, whatever it is given.
  EXPECT_TRUE(database::SetupDatabase(true, "not a connection string").has_value());
}

}  // namespace
}  // namespace skyvane::testing
