#pragma once

// What satellites and the control plane exchange about systemd units: the unit list, journal
// entries and the payload of a journal request.

#include <string>

#include "lib/record/record.h"

namespace skyvane::protocol {

// One unit as the satellite lists it.
struct SystemdUnit {
  std::string name;  // with its suffix, "nginx.service"
  std::string description;
  std::string type;
  bool running = false;
  bool enabled = false;
};
SKYVANE_RECORD(SystemdUnit, SKYVANE_FIELD(SystemdUnit, name, "-", "name"),
               SKYVANE_FIELD(SystemdUnit, description, "-", "description"),
               SKYVANE_FIELD(SystemdUnit, type, "-", "type"),
               SKYVANE_FIELD(SystemdUnit, running, "-", "running"),
               SKYVANE_FIELD(SystemdUnit, enabled, "-", "enabled"));

// One journal line; priority is syslog's, 0 emergency to 7 debug.
struct JournalEntry {
  record::Time timestamp = record::ZeroTime;
  int priority = 0;
  std::string message;
};
SKYVANE_RECORD(JournalEntry, SKYVANE_FIELD(JournalEntry, timestamp, "-", "timestamp"),
               SKYVANE_FIELD(JournalEntry, priority, "-", "priority"),
               SKYVANE_FIELD(JournalEntry, message, "-", "message"));

// The payload of a journal request: the unit, and whether to follow it live.
struct UnitLogsRequest {
  std::string unit;
  bool stream = false;
};
SKYVANE_RECORD(UnitLogsRequest, SKYVANE_FIELD(UnitLogsRequest, unit, "-", "unit"),
               SKYVANE_FIELD(UnitLogsRequest, stream, "-", "stream"));

}  // namespace skyvane::protocol
