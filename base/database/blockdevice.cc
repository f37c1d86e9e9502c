#include "base/database/blockdevice.h"

#include <string>

namespace skyvane::database {

Result<BlockDevice> GetBlockDeviceByName(DbMap& db, std::string_view serverId,
                                         std::string_view name) {
  // A document may list one name twice; the first row stands for it.
  return db.SelectOne<BlockDevice>(
      "select * from block_devices where server_id = $1 and name = $2 order by id limit 1",
      std::string(serverId), std::string(name));
}

Result<std::vector<Partition>> GetPartitions(DbMap& db, const Server& server) {
  return db.Select<Partition>("select * from partitions where server_id = $1 order by name",
                              server.machineId);
}

Result<std::vector<BlockDevice>> GetBlockDevices(DbMap& db, const Server& server) {
  return db.Select<BlockDevice>("select * from block_devices where server_id = $1 order by name",
                                server.machineId);
}

}  // namespace skyvane::database
