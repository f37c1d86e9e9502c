#pragma once

// Which servers use which relay client: a server refers to one client by the pair
// (relay_server_id, relay_client_id), both set or it has none.
//
//   auto servers = database::AssignRelayClient(db, machineId, {.relayServerId = 1, .relayClientId =
//   2});

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

// One relay client as servers refer to it.
struct RelayPair {
  int64_t relayClientId = 0;
  int64_t relayServerId = 0;

  bool operator==(const RelayPair&) const = default;
};
SKYVANE_RECORD(RelayPair, SKYVANE_FIELD(RelayPair, relayClientId, "relay_client_id", "-"),
               SKYVANE_FIELD(RelayPair, relayServerId, "relay_server_id", "-"));

// The pairs of every server that has both ids.
Result<std::vector<RelayPair>> GetUsedRelayPairs(DbMap& db);

// The servers that use the client, or with no client id every server of the relay server.
Result<std::vector<Server>> GetServersByRelayServerAndClient(SqlExecutor& db, int64_t relayServerId,
                                                             int64_t relayClientId);
Result<std::vector<Server>> GetServersByRelayServer(SqlExecutor& db, int64_t relayServerId);

// Sets the server's pair and answers every server that now uses that client (the server itself
// among them), read in the same transaction: either both happen or neither.
Result<std::vector<Server>> AssignRelayClient(DbMap& db, std::string_view machineId, RelayPair pair,
                                              const AlsoInTransaction& also = {});

}  // namespace skyvane::database
