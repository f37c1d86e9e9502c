// The activity table's months: made ahead, taking over what the default partition held, and
// dropped whole once older than the retention.

#include "base/activity/partitions.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/activity/store.h"
#include "base/database/migrate.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

using namespace std::chrono;

record::Time day(year_month_day d) { return time_point_cast<microseconds>(sys_days(d)); }

class PartitionsTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    auto db = database::SetupDatabase(true, Url(), {});
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }

  database::DbMap& Db() { return *db_.map; }

  int64_t count(const std::string& sql) {
    auto n = Db().SelectInt(sql);
    EXPECT_TRUE(n) << n.error().Text();
    return n.value_or(-1);
  }

  void record(record::Time at, const char* action) {
    activity::Entry e;
    e.at = at;
    e.action = action;
    ASSERT_TRUE(activity::Record(Db(), e));
  }

  database::Database db_;
};

TEST_F(PartitionsTest, MonthsAreMadeAheadAndTakeOverTheirEntriesFromTheDefault) {
  const auto now = day(2026y / December / 16);
  record(now, "early");  // before any month exists: the default partition holds it
  EXPECT_EQ(count("select count(*) from only activity_default"), 1);

  ASSERT_TRUE(activity::CreatePartitions(Db(), now));
  for (const char* name : {"activity_p202612", "activity_p202701", "activity_p202702"}) {
    EXPECT_EQ(count(std::string("select count(*) from pg_class where relname = '") + name + "'"), 1)
        << name;
  }
  EXPECT_EQ(count("select count(*) from activity_default"), 0);
  EXPECT_EQ(count("select count(*) from activity_p202612"), 1);
  // Running again changes nothing.
  ASSERT_TRUE(activity::CreatePartitions(Db(), now));
  record(day(2027y / January / 3), "next month");
  EXPECT_EQ(count("select count(*) from activity_p202701"), 1);
  EXPECT_EQ(count("select count(*) from activity"), 2);
}

TEST_F(PartitionsTest, RetentionDropsOnlyWholeMonthsOlderThanItAndNeverTheDefault) {
  ASSERT_TRUE(activity::CreatePartitions(Db(), day(2025y / November / 1)));
  ASSERT_TRUE(activity::CreatePartitions(Db(), day(2026y / November / 1)));
  record(day(2025y / November / 20), "old");
  record(day(2025y / December / 20), "kept");
  record(day(2024y / January / 1), "in the default");

  // 365 days before 2026-12-16 is 2025-12-16: November 2025 lies wholly before it, December
  // 2025 does not.
  auto dropped = activity::DropExpiredPartitions(Db(), days(365), day(2026y / December / 16));
  ASSERT_TRUE(dropped) << dropped.error().Text();
  EXPECT_EQ(*dropped, 1);
  EXPECT_EQ(count("select count(*) from pg_class where relname = 'activity_p202511'"), 0);
  EXPECT_EQ(count("select count(*) from activity where action = 'old'"), 0);
  EXPECT_EQ(count("select count(*) from activity where action = 'kept'"), 1);
  EXPECT_EQ(count("select count(*) from activity_default"), 1);
}

}  // namespace
}  // namespace skyvane::testing
