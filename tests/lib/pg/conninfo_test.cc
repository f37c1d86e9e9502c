#include "lib/pg/conninfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace skyvane::pg {
namespace {

std::map<std::string, std::string> asMap(const ConnParams& p) { return {p.begin(), p.end()}; }

TEST(ParseConnString, TakesPoolParametersOutOfBothForms) {
  for (const char* s : {
           "postgres://u:pw@db.example:5433/app?sslmode=disable&pool_max_conns=7&pool_min_conns=2"
           "&pool_max_conn_lifetime=2h&pool_max_conn_idle_time=90s&pool_health_check_period=500ms",
           "host=db.example port=5433 user=u password='p w' dbname=app sslmode=disable "
           "pool_max_conns=7 pool_min_conns = 2 pool_max_conn_lifetime=2h "
           "pool_max_conn_idle_time=90s pool_health_check_period=500ms",
       }) {
    SCOPED_TRACE(s);
    auto cs = ParseConnString(s);
    ASSERT_TRUE(cs) << cs.error().Text();
    EXPECT_EQ(cs->pool.maxConns, 7);
    EXPECT_EQ(cs->pool.minConns, 2);
    EXPECT_EQ(cs->pool.maxConnLifetime, std::chrono::hours(2));
    EXPECT_EQ(cs->pool.maxConnIdleTime, std::chrono::seconds(90));
    EXPECT_EQ(cs->pool.healthCheckPeriod, std::chrono::milliseconds(500));
    auto m = asMap(cs->params);
    EXPECT_EQ(m["host"], "db.example");
    EXPECT_EQ(m["port"], "5433");
    EXPECT_EQ(m["dbname"], "app");
    EXPECT_EQ(m["sslmode"], "disable");
    for (const auto& [k, v] : cs->params) EXPECT_FALSE(k.starts_with("pool_")) << k;
  }
}

TEST(ParseConnString, DefaultsAndKeptSettings) {
  auto cs = ParseConnString("postgres://h/db");
  ASSERT_TRUE(cs);
  EXPECT_EQ(cs->pool.maxConns, std::max(4, static_cast<int>(std::thread::hardware_concurrency())));
  auto m = asMap(cs->params);
  EXPECT_EQ(m["connect_timeout"], "10");
  EXPECT_EQ(m["options"], "-c datestyle=ISO");

  cs = ParseConnString("host=h connect_timeout=3 options='-c search_path=x'");
  ASSERT_TRUE(cs);
  m = asMap(cs->params);
  EXPECT_EQ(m["connect_timeout"], "3");
  EXPECT_EQ(m["options"], "-c search_path=x -c datestyle=ISO");
}

TEST(ParseConnString, RejectsBadStrings) {
  for (const char* s : {
           "postgres://h/db?pool_max_conns=0",
           "postgres://h/db?pool_max_conns=many",
           "postgres://h/db?pool_max_conn_lifetime=5parsecs",
           "postgres://h/db?pool_min_conns=9&pool_max_conns=2",
           "postgres://h/db?pool_bogus=1",
           "host=h nonsense_keyword=1",
           "host=h password='unterminated",
           "host",
       }) {
    EXPECT_FALSE(ParseConnString(s)) << s;
  }
}

TEST(ParseDuration, ReadsUnitsAndSequences) {
  using namespace std::chrono;
  EXPECT_EQ(*ParseDuration("1h30m"), minutes(90));
  EXPECT_EQ(*ParseDuration("1.5s"), milliseconds(1500));
  EXPECT_EQ(*ParseDuration("0"), milliseconds(0));
  EXPECT_FALSE(ParseDuration("10"));
  EXPECT_FALSE(ParseDuration(""));
}

}  // namespace
}  // namespace skyvane::pg
