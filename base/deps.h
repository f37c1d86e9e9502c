#pragma once

// What handlers and jobs reach: the handles the application object owns, handed down by
// reference. The application outlives every router and job that holds a Deps.

#include "base/config/config.h"
#include "base/database/mapper.h"
#include "base/protocol/limits.h"
#include "lib/pg/channel_listener.h"

namespace skyvane::navari {
class Notifier;
}  // namespace skyvane::navari

namespace skyvane::activity {
class Recorder;
}  // namespace skyvane::activity

namespace skyvane::database {
class SeriesCache;
class ServerListCache;
}  // namespace skyvane::database

namespace skyvane::background {
class PackageRefresh;
class Scheduler;
class SysinfoRefresh;
class Tasks;
class FirewallPush;
class RecurringContainerScheduling;
class RelayPush;
}  // namespace skyvane::background

namespace skyvane::base {

class ProcessMetrics;

struct Deps {
  const config::Config& config;
  database::DbMap& db;
  background::Scheduler& scheduler;
  background::SysinfoRefresh& sysinfo;
  const protocol::Limits& satellite;  // every satellite exchange
  navari::Notifier& notifier;         // push messages to the paired phones
  pg::ChannelListener& listener;      // notifications that requests wait for (device pairing)
  background::Tasks& tasks;           // work that goes on after a request was answered
  // The package refresh, and package work that goes on after its request was answered.
  background::PackageRefresh& packages;
  background::FirewallPush& firewall;     // rule pushes after a global rule change
  background::RelayPush& relay;           // WireGuard pushes after a relay assignment or change
  database::ServerListCache& serverList;  // the encoded server list until it changes
  database::SeriesCache& series;          // chart series while their points stay
  background::RecurringContainerScheduling& recurring;  // schedules of recurring containers
  ProcessMetrics& metrics;       // open event streams; GET /metrics on the main listener
  activity::Recorder& activity;  // entries of actions whose outcome comes from a satellite
};

// The protocol's limits from the configuration.
inline protocol::Limits SatelliteLimits(const config::Satellite& s) {
  return protocol::Limits{.connectTimeout = s.connectTimeout,
                          .exchangeTimeout = s.readTimeout,
                          .maxLineBytes = s.maxLineBytes,
                          .maxAnswerBytes = s.maxAnswerBytes,
                          .operationTimeout = s.operationTimeout};
}

}  // namespace skyvane::base
