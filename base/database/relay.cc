/*
 * Reads and sets the relay pair that each server keeps in its row. AssignRelayClient writes the
 * pair and then reads back every server that shares it inside one transaction, and it runs the
 * caller's extra work there as well, so the returned list already includes the update.
 */
#include "base/database/relay.h"

namespace skyvane::database {

Result<std::vector<RelayPair>> GetUsedRelayPairs(DbMap& db) {
  return db.Select<RelayPair>(
      "select relay_client_id, relay_server_id from servers "
      "where relay_client_id is not null and relay_server_id is not null");
}

Result<std::vector<Server>> GetServersByRelayServerAndClient(SqlExecutor& db, int64_t relayServerId,
                                                             int64_t relayClientId) {
  return db.Select<Server>(
      "select * from servers where relay_server_id = $1 and relay_client_id = $2", relayServerId,
      relayClientId);
}

Result<std::vector<Server>> GetServersByRelayServer(SqlExecutor& db, int64_t relayServerId) {
  return db.Select<Server>("select * from servers where relay_server_id = $1", relayServerId);
}

Result<std::vector<Server>> AssignRelayClient(DbMap& db, std::string_view machineId, RelayPair pair,
                                              const AlsoInTransaction& also) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  // A machine id that matches no row writes nothing and is not treated as an error. The read that
  // follows still returns the pair's other servers.
  auto updated = tx->Exec(
      "update servers set relay_server_id = $1, relay_client_id = $2 where machine_id = $3",
      pair.relayServerId, pair.relayClientId, machineId);
  if (!updated) return std::unexpected(updated.error());
  auto servers = GetServersByRelayServerAndClient(*tx, pair.relayServerId, pair.relayClientId);
  if (!servers) return std::unexpected(servers.error());
  // The extra work runs after the read and before the commit. If it fails, nothing is committed
  // and the read result is discarded.
  if (Status st = RunAlso(also, *tx); !st) return std::unexpected(st.error());
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  return servers;
}

}  // namespace skyvane::database
