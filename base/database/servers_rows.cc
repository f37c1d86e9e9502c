#include "base/database/mapper.h"
#include "base/database/servers.h"
#include "lib/pg/codec.h"

namespace skyvane::database {

void MarkServerOnline(DbMap& db, const Server& server) {
  (void)db.Exec("update servers set is_online = true where machine_id = $1", server.machineId);
}

Result<OnlineCounts> CountServersByOnline(DbMap& db) {
  // One statement, so both counts are of the same moment.
  auto row = db.Pool().ExecSimple(
      "select count(*) filter (where is_online), count(*) filter (where is_online is not true) "
      "from servers");
  if (!row) return std::unexpected(row.error());
  OnlineCounts counts;
  if (Status st = pg::Decode(row->Text(0, 0), counts.online); !st)
    return std::unexpected(st.error());
  if (Status st = pg::Decode(row->Text(0, 1), counts.offline); !st) {
    return std::unexpected(st.error());
  }
  return counts;
}

void MarkServerOffline(DbMap& db, const Server& server) {
  (void)db.Exec("update servers set is_online = false where machine_id = $1", server.machineId);
}

namespace {

// Inserting or deleting a server creates or drops its package partition, which locks the
// servers table again, in a stronger mode, from inside the statement. Two such statements at
// once each wait for the other's first lock: a deadlock. Taking the stronger lock first, before
// the statement, makes them queue instead.
constexpr std::string_view lockServers = "lock table servers in share row exclusive mode";

constexpr std::string_view insertServer = R"(
insert into servers (machine_id, communication_host, communication_port, communication_token,
                     hoster, status, auto_update, firewall_enabled, sync_firewall, last_reported,
                     cost, billing_period, server_name, hostname, ram, uptime, is_online,
                     docker_available)
values ($1, $2, $3, $4, $5, 0, true, false, false, 0, 0, 0, '', '', 0, 0, false, false))";

// Runs one partition-changing statement under the servers lock, with `also` before the commit.
template <class... A>
Status execLocked(DbMap& db, const AlsoInTransaction& also, std::string_view sql,
                  const A&... args) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto res = tx->Exec(lockServers); !res) return std::unexpected(res.error());
  if (auto res = tx->Exec(sql, args...); !res) return std::unexpected(res.error());
  if (Status st = RunAlso(also, *tx); !st) return st;
  return tx->Commit();
}

}  // namespace

Status CreateServerShell(DbMap& db, std::string_view machineId, std::string_view satelliteHost,
                         uint16_t satellitePort, std::string_view communicationToken,
                         std::string_view hoster) {
  return execLocked(db, {}, insertServer, machineId, satelliteHost, satellitePort,
                    communicationToken, hoster);
}

Status DeleteServer(DbMap& db, std::string_view machineId, const AlsoInTransaction& also) {
  return execLocked(db, also, "delete from servers where machine_id = $1", machineId);
}

}  // namespace skyvane::database
