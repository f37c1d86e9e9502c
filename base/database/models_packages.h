#pragma once

// The package inventory of each server (hash-partitioned by server) and the
// operation log that package installs, removals and updates write line by line.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/record/record.h"

namespace skyvane::database {

// One package of one server. The satellite sends exactly this JSON form, without the server id.
struct Package {
  std::string name;
  std::optional<std::string> installedVersion;  // absent when not installed
  std::string mostRecentVersion;
  bool hasUpdate = false;
  bool isAutoInstalled = false;
  bool isInstalled = false;
  std::string summary;
  std::string source;
  std::string architecture;
  std::string serverId;
};
SKYVANE_RECORD(
    Package, SKYVANE_FIELD(Package, name, "name,notnull", "name"),
    SKYVANE_FIELD(Package, installedVersion, "installed_version", "installedVersion,omitempty"),
    SKYVANE_FIELD(Package, mostRecentVersion, "most_recent_version,notnull", "mostRecentVersion"),
    SKYVANE_FIELD(Package, hasUpdate, "has_update,notnull", "hasUpdate"),
    SKYVANE_FIELD(Package, isAutoInstalled, "is_auto_installed,notnull", "isAutoInstalled"),
    SKYVANE_FIELD(Package, isInstalled, "is_installed,notnull", "isInstalled"),
    SKYVANE_FIELD(Package, summary, "summary", "summary"),
    SKYVANE_FIELD(Package, source, "source", "source"),
    SKYVANE_FIELD(Package, architecture, "architecture", "architecture"),
    SKYVANE_FIELD(Package, serverId, "server_id,notnull", "-"));

// One line of a server's package operation log.
struct LogEntry {
  int64_t id = 0;
  record::Time timestamp = record::ZeroTime;
  std::string message;
  std::string serverId;
};
SKYVANE_RECORD(LogEntry, SKYVANE_FIELD(LogEntry, id, "id,primarykey,autoincrement", "-"),
               SKYVANE_FIELD(LogEntry, timestamp, "timestamp", "timestamp"),
               SKYVANE_FIELD(LogEntry, message, "message", "message"),
               SKYVANE_FIELD(LogEntry, serverId, "server_id", "-"));

}  // namespace skyvane::database
