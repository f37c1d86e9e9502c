// Claims of the jobs shared by every process on the database: one process per server turn, the
// claims of a process whose lease lapsed go to the others, a turn's next due time, one process
// per scheduled run, and package claims released past their limit.

#include "base/database/shared_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/database/package_claims.h"
#include "base/database/servers.h"
#include "tests/base/database/servers_fixture.h"

namespace skyvane::testing {
namespace {

using namespace database;
using namespace std::chrono_literals;

class SharedJobsTest : public ServerDbTest {
 protected:
  void SetUp() override {
    ServerDbTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 8; ++i) {
      const std::string id = "m" + std::to_string(i);
      ASSERT_TRUE(CreateServerShell(Db(), id, "10.0.0." + std::to_string(i + 1), 8080,
                                    "token-" + id, "hoster"));
    }
    for (const char* id : {"a", "b"}) {
      ASSERT_TRUE(BeatInstance(Db(), {.id = id, .host = "h", .pid = 1}, 1min));
    }
  }

  std::vector<std::string> Claim(const std::string& instance, std::size_t limit) {
    EXPECT_TRUE(AddMissingTurns(Db(), "sysinfo"));
    auto servers = ClaimDueServers(Db(), "sysinfo", instance, limit);
    EXPECT_TRUE(servers) << servers.error().Text();
    std::vector<std::string> ids;
    for (const auto& s : servers.value_or(std::vector<Server>{})) ids.push_back(s.machineId);
    return ids;
  }
};

TEST_F(SharedJobsTest, EachDueServerGoesToOneProcessAtATime) {
  // Two processes claiming at once share the fleet without overlap.
  std::vector<std::string> a, b;
  std::thread ta([&] {
    for (int i = 0; i < 4; ++i) {
      auto got = Claim("a", 2);
      a.insert(a.end(), got.begin(), got.end());
    }
  });
  std::thread tb([&] {
    for (int i = 0; i < 4; ++i) {
      auto got = Claim("b", 2);
      b.insert(b.end(), got.begin(), got.end());
    }
  });
  ta.join();
  tb.join();
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 8u);
  EXPECT_EQ(a.size() + b.size(), 8u) << "a server claimed twice";
  EXPECT_TRUE(Claim("a", 10).empty()) << "claimed servers are not due again";
}

TEST_F(SharedJobsTest, AFinishedTurnIsDueOnePeriodAfterItsClaimAndAnUnfinishedOneAtOnce) {
  ASSERT_EQ(Claim("a", 2).size(), 2u);
  ASSERT_TRUE(FinishServerJob(Db(), "sysinfo", "m0", "a", 1h, true));
  ASSERT_TRUE(FinishServerJob(Db(), "sysinfo", "m1", "a", 1h, false));
  EXPECT_EQ(Count("select count(*) from server_jobs where server_id = 'm0' and "
                  "due_at between now() + interval '59 minutes' and now() + interval '61 minutes'"),
            1);
  auto again = Claim("b", 10);
  EXPECT_EQ(std::count(again.begin(), again.end(), "m0"), 0);
  EXPECT_EQ(std::count(again.begin(), again.end(), "m1"), 1);
  // A claim another process took meanwhile is not given back by the former holder.
  ASSERT_TRUE(FinishServerJob(Db(), "sysinfo", "m1", "a", 1h, true));
  EXPECT_EQ(Count("select count(*) from server_jobs where server_id = 'm1' and claimed_by = 'b'"),
            1);
}

TEST_F(SharedJobsTest, ClaimsOfAProcessWhoseLeaseLapsedOrThatLeftGoToTheOthers) {
  ASSERT_EQ(Claim("a", 4).size(), 4u);
  ASSERT_EQ(Claim("b", 4).size(), 4u);
  EXPECT_TRUE(Claim("b", 8).empty());
  // "a" stops renewing: its lease ends (set in the past here rather than waited for).
  Sql("update job_instances set alive_until = now() - interval '1 second' where id = 'a'");
  EXPECT_EQ(Claim("b", 8).size(), 4u);
  // "b" leaves in order: its claims are free at once.
  ASSERT_TRUE(EndInstance(Db(), "b"));
  ASSERT_TRUE(BeatInstance(Db(), {.id = "c", .host = "h", .pid = 2}, 1min));
  EXPECT_EQ(Claim("c", 8).size(), 8u);
}

TEST_F(SharedJobsTest, OneProcessTakesEachScheduledRun) {
  const record::Time due = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 16});
  std::vector<bool> taken(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    threads.emplace_back(
        [&, i] { taken[i] = ClaimScheduledRun(Db(), "cleanup", due).value_or(false); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(taken.begin(), taken.end(), true), 1);
  EXPECT_FALSE(ClaimScheduledRun(Db(), "cleanup", due - std::chrono::hours(24)).value_or(true));
  EXPECT_TRUE(ClaimScheduledRun(Db(), "cleanup", due + std::chrono::hours(24)).value_or(false));
  EXPECT_TRUE(ClaimScheduledRun(Db(), "recurring:x", due).value_or(false)) << "jobs apart";
}

TEST_F(SharedJobsTest, PackageClaimsPastTheirLimitAreReleased) {
  Sql("update servers set status = 2, status_since = now() - interval '3 hours' "
      "where machine_id = 'm0'");
  Sql("update servers set status = 1, status_since = now() - interval '1 hour' "
      "where machine_id = 'm1'");
  auto released = ReleaseStalePackageClaims(Db(), 2h);
  ASSERT_TRUE(released) << released.error().Text();
  EXPECT_EQ(*released, 1);
  EXPECT_EQ(Count("select status from servers where machine_id = 'm0'"), 0);
  EXPECT_EQ(Count("select status from servers where machine_id = 'm1'"), 1);
}

}  // namespace
}  // namespace skyvane::testing
