#include "base/database/app_reads.h"

namespace skyvane::database {
namespace {

constexpr std::string_view blockDevicesWithPowerQuery = R"(
select b.id, b.server_id, b.name, b.family, b.serial_number, b.model, b.smart_status,
       b.rotation_per_minute, b.capacity, b.drive_type, b.warning_temperature,
       b.critical_temperature,
       max(r.power_on_time) as power_on_time, max(r.power_cycle_count) as power_cycle_count
from block_devices b
join block_device_data_point r on r.device = b.name
join data_point p
  on p.id = r.data_point_id and p.timestamp = r.timestamp and p.server_id = b.server_id
where b.server_id = $1 and b.capacity > 0
group by b.id, b.server_id, b.name, b.family, b.serial_number, b.model, b.smart_status,
         b.rotation_per_minute, b.capacity, b.drive_type, b.warning_temperature,
         b.critical_temperature
order by b.name)";

}  // namespace

Result<std::vector<BlockDeviceWithPower>> GetBlockDevicesWithPower(DbMap& db,
                                                                   const Server& server) {
  return db.Select<BlockDeviceWithPower>(blockDevicesWithPowerQuery, server.machineId);
}

}  // namespace skyvane::database
