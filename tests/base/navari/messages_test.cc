#include "base/navari/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "lib/json/time.h"

namespace skyvane::navari {
namespace {

class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

database::Server server() {
  database::Server s;
  s.machineId = "m-1";
  s.hostname = "web-01";
  s.serverName = "Shop front";  // the operator's name is never sent
  return s;
}

record::Time at(const char* text) { return *json::ParseTime(text); }

TEST(PushMessages, BuildersFillExactlyTheirKeys) {
  LocalZone utc("UTC");
  database::AlertEntry disk{.timestamp = at("2026-03-01T10:20:30.75Z"),
                            .measurement = "disk",
                            .value = 93.5f,
                            .serverId = "m-1",
                            .severity = "critical",
                            .identifier = "/var"};
  database::AlertEntry ram = disk;
  ram.measurement = "ram";
  ram.value = 0.9f;
  ram.severity = "warning";
  ram.identifier.reset();

  const struct {
    const char* name;
    DataMap got, want;
  } cases[] = {
      {"partition alert",
       AlertData(disk, server()),
       {{"type", "alert"},
        {"server", "web-01"},
        {"serverId", "m-1"},
        {"alertMeasurement", "disk"},
        {"alertValue", "93.500000"},
        {"alertSeverity", "critical"},
        {"alertTimestamp", "2026-03-01T10:20:30Z"},
        {"alertIdentifier", "/var"}}},
      {"memory alert without identifier",
       AlertData(ram, server()),
       {{"type", "alert"},
        {"server", "web-01"},
        {"serverId", "m-1"},
        {"alertMeasurement", "ram"},
        {"alertValue", "0.900000"},
        {"alertSeverity", "warning"},
        {"alertTimestamp", "2026-03-01T10:20:30Z"}}},
      {"updates",
       UpdatesData(server(), 3),
       {{"type", "updates"}, {"server", "web-01"}, {"serverId", "m-1"}, {"updateCount", "3"}}},
      {"update failure",
       UpdateFailureData(server()),
       {{"type", "updateFailure"},
        {"server", "web-01"},
        {"serverId", "m-1"},
        {"title", "Auto update failure"},
        {"message", "Auto updates failed for server web-01"}}},
      {"update success",
       UpdateSuccessData(server()),
       {{"type", "updateSuccess"},
        {"server", "web-01"},
        {"serverId", "m-1"},
        {"title", "Auto update done"},
        {"message", "Auto updates finished for server web-01"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(PushMessages, AlertTimeCarriesTheProcessZoneOffset) {
  const record::Time t = at("2026-07-01T10:20:30Z");
  {
    LocalZone berlin("Europe/Berlin");
    EXPECT_EQ(LocalRfc3339(t), "2026-07-01T12:20:30+02:00");
  }
  {
    LocalZone newYork("America/New_York");
    EXPECT_EQ(LocalRfc3339(t), "2026-07-01T06:20:30-04:00");
  }
  {
    LocalZone india("Asia/Kolkata");
    EXPECT_EQ(LocalRfc3339(t), "2026-07-01T15:50:30+05:30");
  }
}

}  // namespace
}  // namespace skyvane::navari
