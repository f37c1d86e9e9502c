#pragma once

// Small records that exercise every kind of field the codec supports.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/record/record.h"

namespace skyvane::json::testing {

enum class Status : int { None = 0, Installing = 1, Updating = 2 };

struct Disk {
  std::string name;
  float usage = 0;
};
SKYVANE_RECORD(Disk, SKYVANE_FIELD(Disk, name, "name", "name"),
               SKYVANE_FIELD(Disk, usage, "usage", "usage"));

struct Machine {
  std::string machineId;
  std::string hostname;
  std::string token;
  std::int32_t port = 0;
  std::uint8_t cores = 0;
  bool online = false;
  double load = 0;
  Status status = Status::None;
  record::Time seen = record::ZeroTime;
  std::optional<std::string> hoster;
  std::vector<Disk> disks;
  std::optional<std::vector<std::string>> tags;
  std::map<std::string, std::int64_t> counters;
  std::string note;
  std::int64_t relayId = 0;
};
SKYVANE_RECORD(
    Machine, SKYVANE_FIELD(Machine, machineId, "machine_id", "machineId"),
    SKYVANE_FIELD(Machine, hostname, "hostname", ""), SKYVANE_FIELD(Machine, token, "token", "-"),
    SKYVANE_FIELD(Machine, port, "port", "port"), SKYVANE_FIELD(Machine, cores, "cores", "cores"),
    SKYVANE_FIELD(Machine, online, "is_online", "isOnline"),
    SKYVANE_FIELD(Machine, load, "load", "load"),
    SKYVANE_FIELD(Machine, status, "status", "status"),
    SKYVANE_FIELD(Machine, seen, "seen", "seen"),
    SKYVANE_FIELD(Machine, hoster, "hoster", "hoster"), SKYVANE_FIELD(Machine, disks, "-", "disks"),
    SKYVANE_FIELD(Machine, tags, "-", "tags"), SKYVANE_FIELD(Machine, counters, "-", "counters"),
    SKYVANE_FIELD(Machine, note, "note", "note,omitempty"),
    SKYVANE_FIELD(Machine, relayId, "relay_id", ",omitempty"));

struct Envelope {
  std::string kind;
  RawMessage payload{};
  nlohmann::json extra{};
};
SKYVANE_RECORD(Envelope, SKYVANE_FIELD(Envelope, kind, "-", "kind"),
               SKYVANE_FIELD(Envelope, payload, "-", "payload,omitempty"),
               SKYVANE_FIELD(Envelope, extra, "-", "extra,omitempty"));

}  // namespace skyvane::json::testing
