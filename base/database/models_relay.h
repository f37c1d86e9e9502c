#pragma once

// A client of the relay VPN as its management API describes it. Not stored: a server refers to
// its client by (relay_server_id, relay_client_id) and carries the fetched record.

#include <cstdint>
#include <string>

#include "lib/record/record.h"

namespace skyvane::database {

struct RelayClient {
  int64_t id = 0;
  std::string name;
  std::string publicKey;
  // The client's WireGuard secrets must never leave the process, so their JSON tags are "-":
  // no answer can carry them, whatever record embeds a client. Nothing here needs them; the
  // configuration text goes to the satellite as fetched.
  std::string privateKey;
  std::string presharedKey;
  int64_t relayServerId = 0;
  std::string allocatedIp;
  std::string allowedIp;
  bool enabled = false;
};
SKYVANE_RECORD(RelayClient, SKYVANE_FIELD(RelayClient, id, "-", "id"),
               SKYVANE_FIELD(RelayClient, name, "-", "name"),
               SKYVANE_FIELD(RelayClient, publicKey, "-", "publicKey"),
               SKYVANE_FIELD(RelayClient, privateKey, "-", "-"),
               SKYVANE_FIELD(RelayClient, presharedKey, "-", "-"),
               SKYVANE_FIELD(RelayClient, relayServerId, "-", "relayServerId"),
               SKYVANE_FIELD(RelayClient, allocatedIp, "-", "allocatedIp"),
               SKYVANE_FIELD(RelayClient, allowedIp, "-", "allowedIp"),
               SKYVANE_FIELD(RelayClient, enabled, "-", "enabled"));

}  // namespace skyvane::database
