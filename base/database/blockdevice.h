#pragma once

// The stored partitions and block devices of a server, as the last refresh left them.

#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

// The server's device of that name; NoRows when it has none.
Result<BlockDevice> GetBlockDeviceByName(DbMap& db, std::string_view serverId,
                                         std::string_view name);

Result<std::vector<Partition>> GetPartitions(DbMap& db, const Server& server);
Result<std::vector<BlockDevice>> GetBlockDevices(DbMap& db, const Server& server);

}  // namespace skyvane::database
