#include "base/navari/messages.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

namespace skyvane::navari {
namespace {

// The host name the satellite reported, not the operator's name for the server.
DataMap serverData(const char* type, const database::Server& server) {
  return {{"type", type}, {"server", server.hostname}, {"serverId", server.machineId}};
}

}  // namespace

std::string LocalRfc3339(record::Time time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  if (local.tm_gmtoff == 0) return std::string(text) + "Z";
  const long offset = local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff;
  return fmt::format("{}{}{:02}:{:02}", text, local.tm_gmtoff < 0 ? '-' : '+', offset / 3600,
                     offset % 3600 / 60);
}

DataMap AlertData(const database::AlertEntry& alert, const database::Server& server) {
  DataMap data = serverData("alert", server);
  data["alertMeasurement"] = alert.measurement;
  data["alertValue"] = fmt::format("{:f}", static_cast<double>(alert.value));
  data["alertSeverity"] = alert.severity;
  data["alertTimestamp"] = LocalRfc3339(alert.timestamp);
  if (alert.identifier) data["alertIdentifier"] = *alert.identifier;
  return data;
}

DataMap UpdatesData(const database::Server& server, int updateCount) {
  DataMap data = serverData("updates", server);
  data["updateCount"] = std::to_string(updateCount);
  return data;
}

DataMap UpdateFailureData(const database::Server& server) {
  DataMap data = serverData("updateFailure", server);
  data["title"] = "Auto update failure";
  data["message"] = "Auto updates failed for server " + server.hostname;
  return data;
}

DataMap UpdateSuccessData(const database::Server& server) {
  DataMap data = serverData("updateSuccess", server);
  data["title"] = "Auto update done";
  data["message"] = "Auto updates finished for server " + server.hostname;
  return data;
}

}  // namespace skyvane::navari
