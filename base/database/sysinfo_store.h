#pragma once

// Statements of the system-information refresh: the server's own columns, the wholesale
// deletion of its hardware rows inside the refresh transaction, and the Docker flag.

#include <cstdint>
#include <string_view>

#include "base/database/mapper.h"
#include "lib/error/error.h"

namespace skyvane::database {

// Host name, memory and uptime of the server, inside the refresh transaction; marks it online,
// so the flag is set exactly when the document is stored.
Status UpdateServer(SqlExecutor& tx, std::string_view machineId, std::string_view hostname,
                    uint64_t ram, uint64_t uptime);

// The hardware tables a refresh replaces wholesale. Deleting CPUs removes their cores and
// deleting interfaces their addresses, by cascading foreign keys.
enum class InventoryTable { Interfaces, OperatingSystems, Partitions, BlockDevices, Cpus };

// Deletes every row of the server in the given hardware table.
Status DeleteServerInventory(SqlExecutor& tx, InventoryTable table, std::string_view machineId);

// Records that the server's hardware rows are written from `hardware` (the document's hardware
// part in a fixed encoding), by its digest. Answers whether that differs from the last time,
// that is whether the rows must be rewritten; an unchanged one writes nothing.
Result<bool> ClaimHardwareChange(SqlExecutor& tx, std::string_view machineId,
                                 std::string_view hardware);

// Stores the outcome of the Docker probe.
Status SetDockerAvailability(DbMap& db, std::string_view machineId, bool available);

}  // namespace skyvane::database
