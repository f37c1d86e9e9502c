/*
 * Tests the fixture helpers. WithDatabase swaps the database in a URL, or appends a dbname to a
 * key-value string. Each ScratchDatabase gets a database of its own that can be reached through
 * its URL and is dropped when the object goes out of scope.
 */
#include "tests/support/pg_fixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

namespace skyvane::testing {
namespace {

TEST(WithDatabase, ReplacesTheDatabaseInEitherForm) {
  EXPECT_EQ(WithDatabase("postgres://u@h:5/postgres?sslmode=disable", "x"),
            "postgres://u@h:5/x?sslmode=disable");
  EXPECT_EQ(WithDatabase("postgresql://h", "x"), "postgresql://h/x");
  // With no path, the database goes in front of the query string.
  EXPECT_EQ(WithDatabase("postgres://h?a=b", "x"), "postgres://h/x?a=b");
  EXPECT_EQ(WithDatabase("host=h dbname=postgres", "x"), "host=h dbname=postgres dbname=x");
}

TEST(ScratchDatabase, IsCreatedUniqueAndDroppedAfterwards) {
  std::string name;
  {
    ScratchDatabase a, b;
    ASSERT_FALSE(a.Url().empty());
    EXPECT_NE(a.Name(), b.Name());
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(a.Url().c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(PQdb(conn.get()), a.Name());
    name = a.Name();
  }
  // Both scratch objects are gone by now, so a zero count of databases with the saved name shows
  // that the drop happened on destruction.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(TestServerUrl().c_str()),
                                                    &PQfinish);
  const char* params[] = {name.c_str()};
  std::unique_ptr<PGresult, decltype(&PQclear)> res(
      PQexecParams(conn.get(), "select count(*) from pg_database where datname = $1", 1, nullptr,
                   params, nullptr, nullptr, 0),
      &PQclear);
  EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "0");
}

}  // namespace
}  // namespace skyvane::testing
