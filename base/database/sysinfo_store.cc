#include "base/database/sysinfo_store.h"

#include "base/database/mapper.h"

namespace skyvane::database {
namespace {

// Statements are fixed texts; only the machine id travels as a parameter.
std::string_view deleteStatement(InventoryTable table) {
  switch (table) {
    case InventoryTable::Interfaces:
      return "delete from interfaces where server_id = $1";
    case InventoryTable::OperatingSystems:
      return "delete from operating_systems where server_id = $1";
    case InventoryTable::Partitions:
      return "delete from partitions where server_id = $1";
    case InventoryTable::BlockDevices:
      return "delete from block_devices where server_id = $1";
    case InventoryTable::Cpus:
      return "delete from cpus where server_id = $1";
  }
  return {};
}

}  // namespace

Result<bool> ClaimHardwareChange(SqlExecutor& tx, std::string_view machineId,
                                 std::string_view hardware) {
  auto changed = tx.Exec(
      "insert into server_hardware_digest (server_id, digest) values ($1, md5($2)) "
      "on conflict (server_id) do update set digest = excluded.digest "
      "where server_hardware_digest.digest <> excluded.digest",
      std::string(machineId), std::string(hardware));
  if (!changed) return std::unexpected(changed.error());
  return changed->RowsAffected() > 0;
}

Status UpdateServer(SqlExecutor& tx, std::string_view machineId, std::string_view hostname,
                    uint64_t ram, uint64_t uptime) {
  // The online flag rides on this statement: it commits with the document, and a refresh
  // writes the row once instead of twice.
  auto res = tx.Exec(
      "update servers set hostname = $1, ram = $2, uptime = $3, is_online = true "
      "where machine_id = $4",
      hostname, ram, uptime, machineId);
  if (!res) return std::unexpected(res.error());
  return {};
}

Status DeleteServerInventory(SqlExecutor& tx, InventoryTable table, std::string_view machineId) {
  auto res = tx.Exec(deleteStatement(table), machineId);
  if (!res) return std::unexpected(res.error());
  return {};
}

Status SetDockerAvailability(DbMap& db, std::string_view machineId, bool available) {
  // Docker rarely comes or goes: an unchanged flag costs no new row version.
  auto res = db.Exec(
      "update servers set docker_available = $1 "
      "where machine_id = $2 and docker_available is distinct from $1",
      available, machineId);
  if (!res) return std::unexpected(res.error());
  return {};
}

}  // namespace skyvane::database
