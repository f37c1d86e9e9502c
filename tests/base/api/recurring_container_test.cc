// Recurring containers over HTTP against a real database: the stored records and their JSON
// form, the schedule check, the compare cases of an update and the in-process schedules they
// leave (exactly one job per active container), deletion with runs and lines, and the
// schedules made again from the store at start-up.

#include "base/background/recurring_container.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/database/recurring_container.h"
#include "tests/base/api/satellite_fixture.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* Recurring = "/api/management/server/m1/container-recurring";

json backup(const std::string& schedule = "0 * * * *", bool suspended = false) {
  return json{{"name", "backup"},
              {"schedule", schedule},
              {"suspended", suspended},
              {"container",
               {{"image", "restic/restic:0.16"},
                {"command", {"backup", "/data"}},
                {"environment", {{"RESTIC_REPOSITORY", "/repo"}}}}}};
}

class RecurringContainerTest : public SatelliteApiTest {
 protected:
  json create(const json& body) {
    auto created = Call("POST", Recurring, Operator(), body.dump());
    EXPECT_EQ(created.status, 200) << created.body;
    return parse(created.body);
  }

  http::ClientResponse update(const std::string& id, const json& body) {
    return Call("PUT", std::string(Recurring) + "/" + id, Operator(), body.dump());
  }

  std::optional<background::JobId> jobOf(const std::string& id) {
    return App().Recurring().JobOf(id);
  }

  std::size_t jobs() { return App().Scheduler().JobCount(); }

  std::int64_t count(const std::string& table) {
    auto n = Db().SelectInt("select count(*) from " + table);
    EXPECT_TRUE(n);
    return n.value_or(-1);
  }
};

TEST_F(RecurringContainerTest, CreatedContainerIsStoredScheduledAndListed) {
  auto empty = Call("GET", Recurring, Operator());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");

  json body = backup();
  body["id"] = "00000000-0000-0000-0000-000000000000";
  const json stored = create(body);
  const std::string id = stored["id"];
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(stored.dump(), json({{"id", id},
                                 {"schedule", "0 * * * *"},
                                 {"name", "backup"},
                                 {"suspended", false},
                                 {"container",
                                  {{"image", "restic/restic:0.16"},
                                   {"command", {"backup", "/data"}},
                                   {"environment", {{"RESTIC_REPOSITORY", "/repo"}}}}}})
                               .dump());
  EXPECT_TRUE(jobOf(id));
  EXPECT_EQ(jobs(), 1u);

  auto listed = Call("GET", Recurring, Operator());
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(parse(listed.body), json::array({stored}));
}

TEST_F(RecurringContainerTest, SchedulesThatDoNotParseOrNeverMatchAreRefused) {
  struct Case {
    std::string schedule;
    int status;
  };
  const std::vector<Case> cases = {
      {"*/5 8-18 * * MON-FRI", 200},
      {"0 0 * * * *", 400},  // seconds field
      {"@daily", 400},
      {"every hour", 400},
      {"", 400},
      {"0 0 30 2 *", 400},  // never matches
      {"60 * * * *", 400},
  };
  int n = 0;
  for (const Case& c : cases) {
    json body = backup(c.schedule);
    body["name"] = "job-" + std::to_string(n++);
    auto answer = Call("POST", Recurring, Operator(), body.dump());
    EXPECT_EQ(answer.status, c.status) << c.schedule << ": " << answer.body;
    if (c.status == 400) {
      EXPECT_EQ(parse(answer.body)["message"], "Failed to parse recurring schedule") << c.schedule;
    }
  }
  EXPECT_EQ(count("recurring_container"), 1);
  EXPECT_EQ(jobs(), 1u);

  auto garbage = Call("POST", Recurring, Operator(), "{\"name\": 5");
  EXPECT_EQ(garbage.status, 400);
  EXPECT_EQ(parse(garbage.body)["message"], "Failed to decode request body");
}

TEST_F(RecurringContainerTest, SuspendedCreationSchedulesNothingAndNamesAreUniquePerServer) {
  const json stored = create(backup("0 * * * *", true));
  EXPECT_EQ(stored["suspended"], true);
  EXPECT_FALSE(jobOf(stored["id"]));
  EXPECT_EQ(jobs(), 0u);

  auto again = Call("POST", Recurring, Operator(), backup().dump());
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(parse(again.body)["message"], "Failed to create recurring container");
  EXPECT_EQ(jobs(), 0u);
}

// Suspend, resume, reschedule, a change of the image alone and delete: after each step every
// active container has exactly one job and a suspended one none.
TEST_F(RecurringContainerTest, ChangesLeaveExactlyOneJobPerActiveContainer) {
  const std::string id = create(backup())["id"];
  const auto first = jobOf(id);
  ASSERT_TRUE(first);

  json suspended = backup();
  suspended["suspended"] = true;
  EXPECT_EQ(update(id, suspended).status, 204);
  EXPECT_FALSE(jobOf(id));
  EXPECT_EQ(jobs(), 0u);

  EXPECT_EQ(update(id, backup()).status, 204);
  const auto resumed = jobOf(id);
  ASSERT_TRUE(resumed);
  EXPECT_NE(*resumed, *first);
  EXPECT_EQ(jobs(), 1u);

  EXPECT_EQ(update(id, backup("30 2 * * *")).status, 204);
  const auto rescheduled = jobOf(id);
  ASSERT_TRUE(rescheduled);
  EXPECT_NE(*rescheduled, *resumed);
  EXPECT_EQ(jobs(), 1u);

  json newImage = backup("30 2 * * *");
  newImage["container"]["image"] = "restic/restic:0.17";
  EXPECT_EQ(update(id, newImage).status, 204);
  EXPECT_EQ(jobOf(id), rescheduled);
  EXPECT_EQ(jobs(), 1u);
  auto stored = database::GetRecurringContainer(Db(), id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->container.image, "restic/restic:0.17");
  EXPECT_EQ(stored->schedule, "30 2 * * *");

  // Suspended, then deleted: there is no job to remove, and the row goes.
  json suspendedAgain = newImage;
  suspendedAgain["suspended"] = true;
  EXPECT_EQ(update(id, suspendedAgain).status, 204);
  auto deleted = Call("DELETE", std::string(Recurring) + "/" + id, Operator());
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  EXPECT_EQ(count("recurring_container"), 0);

  const std::string active = create(backup())["id"];
  EXPECT_EQ(Call("DELETE", std::string(Recurring) + "/" + active, Operator()).status, 204);
  EXPECT_FALSE(jobOf(active));
  EXPECT_EQ(jobs(), 0u);
}

TEST_F(RecurringContainerTest, UnknownForeignOrRenamedContainersChangeNothing) {
  const std::string id = create(backup())["id"];
  AddServer("m2");
  json other = backup();
  other["name"] = "other";
  auto foreign =
      Call("POST", "/api/management/server/m2/container-recurring", Operator(), other.dump());
  ASSERT_EQ(foreign.status, 200);
  const std::string otherId = parse(foreign.body)["id"];

  struct Case {
    std::string method, path;
    json body;
    int status;
    std::string message;
  };
  const std::string unknown = "3f0c2a5e-8d1b-4c6f-9a7e-2b4d6f8a0c1e";
  json renamed = backup("5 * * * *");
  renamed["name"] = "other";
  const std::vector<Case> cases = {
      {"PUT", "/" + unknown, backup(), 404, "Failed to get recurring container"},
      {"PUT", "/not-a-uuid", backup(), 404, "Failed to get recurring container"},
      {"PUT", "/" + otherId, other, 404, "Failed to get recurring container"},
      {"PUT", "/" + id, renamed, 400, "The name of a recurring container cannot be changed"},
      {"DELETE", "/" + unknown, nullptr, 404, "Recurring container not found"},
      {"DELETE", "/" + otherId, nullptr, 404, "Recurring container not found"},
  };
  for (const Case& c : cases) {
    auto answer = Call(c.method, std::string(Recurring) + c.path, Operator(),
                       c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.body;
    EXPECT_EQ(parse(answer.body)["message"], c.message) << c.method << " " << c.path;
  }
  auto mine = database::GetRecurringContainer(Db(), id);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->schedule, "0 * * * *");
  EXPECT_EQ(count("recurring_container"), 2);
  EXPECT_EQ(jobs(), 2u);
}

TEST_F(RecurringContainerTest, RunsAndLinesAreListedAndDeletedWithTheirContainer) {
  const std::string id = create(backup())["id"];
  const std::string runs = std::string(Recurring) + "/" + id + "/runs";
  EXPECT_EQ(Call("GET", runs, Operator()).body, "[]\n");

  auto older = database::CreateRecurringContainerRun(Db(), id);
  auto newer = database::CreateRecurringContainerRun(Db(), id);
  ASSERT_TRUE(older && newer);
  ASSERT_TRUE(database::LogRecurringContainerRunMessage(Db(), older->id, "second", 1));
  ASSERT_TRUE(database::LogRecurringContainerRunMessage(Db(), older->id, "<first>", 0));
  ASSERT_TRUE(database::MarkRecurringContainerRunEndTime(Db(), older->id));

  auto listed = Call("GET", runs, Operator());
  ASSERT_EQ(listed.status, 200);
  const json list = parse(listed.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], newer->id);
  EXPECT_EQ(list[0]["startTime"], list[0]["endTime"]);
  EXPECT_EQ(list[1]["id"], older->id);
  EXPECT_NE(list[1]["startTime"], list[1]["endTime"]);

  auto lines = Call("GET", runs + "/" + older->id + "/logs", Operator());
  ASSERT_EQ(lines.status, 200);
  EXPECT_EQ(lines.body, "[\"\\u003cfirst\\u003e\",\"second\"]\n");
  EXPECT_EQ(Call("GET", runs + "/" + newer->id + "/logs", Operator()).body, "[]\n");

  EXPECT_EQ(Call("DELETE", std::string(Recurring) + "/" + id, Operator()).status, 204);
  EXPECT_EQ(count("recurring_container_run"), 0);
  EXPECT_EQ(count("recurring_container_log_entry"), 0);
}

// What is stored is scheduled again at start; a stored schedule that no longer parses is
// logged and left out instead of stopping the start.
TEST_F(RecurringContainerTest, StoredContainersAreScheduledAgainAtStart) {
  const std::string active = create(backup())["id"];
  json paused = backup("0 * * * *", true);
  paused["name"] = "paused";
  const std::string suspended = create(paused)["id"];
  json broken = backup();
  broken["name"] = "broken";
  const std::string bad = create(broken)["id"];
  ASSERT_TRUE(Db().Exec("update recurring_container set schedule = 'garbage' where id = $1", bad));
  // A fresh process: nothing is scheduled yet.
  for (const std::string& id : {active, bad}) {
    database::RecurringContainer container;
    container.id = id;
    ASSERT_TRUE(App().Recurring().RemoveRecurringContainer(container));
  }
  ASSERT_EQ(jobs(), 0u);

  ASSERT_TRUE(background::ScheduleStoredRecurringContainers(Db(), App().Recurring()));
  EXPECT_TRUE(jobOf(active));
  EXPECT_FALSE(jobOf(suspended));
  EXPECT_FALSE(jobOf(bad));
  EXPECT_EQ(jobs(), 1u);
  EXPECT_NE(log_.Text().find("Failed to enqueue recurring container"), std::string::npos);
}

// Another process on the database creates, reschedules, suspends and deletes containers (as
// plain writes here): this one's schedules follow each change.
TEST_F(RecurringContainerTest, ChangesMadeByAnotherProcessAreFollowed) {
  App().FollowRecurringChanges();
  const std::string id = create(backup())["id"];
  ASSERT_TRUE(jobOf(id));
  auto waitFor = [&](auto condition) {
    for (int i = 0; i < 600 && !condition(); ++i) std::this_thread::sleep_for(50ms);
    return condition();
  };
  // Another process's scheduler holds it; this one forgot it, as if it never heard of it.
  database::RecurringContainer forgotten;
  forgotten.id = id;
  ASSERT_TRUE(App().Recurring().RemoveRecurringContainer(forgotten));

  ASSERT_TRUE(Db().Exec("update recurring_container set schedule = '5 * * * *' where id = $1", id));
  EXPECT_TRUE(waitFor([&] { return jobOf(id).has_value(); }));
  const auto rescheduled = jobOf(id);
  ASSERT_TRUE(Db().Exec("update recurring_container set name = 'renamed' where id = $1", id));
  ASSERT_TRUE(Db().Exec("update recurring_container set suspended = true where id = $1", id));
  EXPECT_TRUE(waitFor([&] { return !jobOf(id).has_value(); }));
  ASSERT_TRUE(Db().Exec("update recurring_container set suspended = false where id = $1", id));
  EXPECT_TRUE(waitFor([&] { return jobOf(id).has_value(); }));
  EXPECT_NE(jobOf(id), rescheduled);
  ASSERT_TRUE(Db().Exec("delete from recurring_container where id = $1", id));
  EXPECT_TRUE(waitFor([&] { return jobs() == 0u; }));
}

}  // namespace
}  // namespace skyvane::testing
