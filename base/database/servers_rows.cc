/*
 * Writes and counts the servers' online flag, and creates and deletes server rows. The two mark
 * functions discard any database error. Creation, deletion and counting pass their errors back.
 */
#include "base/database/mapper.h"
#include "base/database/servers.h"
#include "lib/pg/codec.h"

namespace skyvane::database {

// A flag that already holds costs no new row version and no WAL: most exchanges find the server
// as they left it.
void MarkServerOnline(DbMap& db, const Server& server) {
  (void)db.Exec(
      "update servers set is_online = true where machine_id = $1 and is_online is not true",
      server.machineId);
}

// "is not true" also counts a null flag as offline, so the two counts together cover every row.
Result<OnlineCounts> CountServersByOnline(DbMap& db) {
  // One statement, so both counts are of the same moment.
  auto row = db.Pool().ExecSimple(
      "select count(*) filter (where is_online), count(*) filter (where is_online is not true) "
      "from servers");
  if (!row) return std::unexpected(row.error());
  OnlineCounts counts;
  // The counts arrive as text and are decoded into 64-bit integers.
  if (Status st = pg::Decode(row->Text(0, 0), counts.online); !st)
    return std::unexpected(st.error());
  if (Status st = pg::Decode(row->Text(0, 1), counts.offline); !st) {
    return std::unexpected(st.error());
  }
  return counts;
}

// "is not false" also updates a null flag, so a server never reached gets an explicit false.
void MarkServerOffline(DbMap& db, const Server& server) {
  (void)db.Exec(
      "update servers set is_online = false where machine_id = $1 and is_online is not false",
      server.machineId);
}

namespace {

// Literal values fill every column that the first refresh rewrites; only the five parameters come
// from enrollment.
constexpr std::string_view insertServer = R"(
insert into servers (machine_id, communication_host, communication_port, communication_token,
                     hoster, status, auto_update, firewall_enabled, sync_firewall, last_reported,
                     cost, billing_period, server_name, hostname, ram, uptime, is_online,
                     docker_available)
values ($1, $2, $3, $4, $5, 0, true, false, false, 0, 0, 0, '', '', 0, 0, false, false))";

}  // namespace

Status CreateServerShell(DbMap& db, std::string_view machineId, std::string_view satelliteHost,
                         uint16_t satellitePort, std::string_view communicationToken,
                         std::string_view hoster) {
  auto res =
      db.Exec(insertServer, machineId, satelliteHost, satellitePort, communicationToken, hoster);
  if (!res) return std::unexpected(res.error());
  return {};
}

// The delete and the caller's extra work share one transaction; Commit runs only after both have
// succeeded.
Status DeleteServer(DbMap& db, std::string_view machineId, const AlsoInTransaction& also) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto res = tx->Exec("delete from servers where machine_id = $1", machineId); !res) {
    return std::unexpected(res.error());
  }
  if (Status st = RunAlso(also, *tx); !st) return st;
  return tx->Commit();
}

}  // namespace skyvane::database
