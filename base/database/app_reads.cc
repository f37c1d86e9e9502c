#include "base/database/app_reads.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace skyvane::database {
namespace {

// One aggregated row; the maps arrive as JSON text and are decoded here.
struct latestRow {
  record::Time timestamp = record::ZeroTime;
  double cpu = 0;
  double ram = 0;
  double swap = 0;
  std::string individualDisks;
  std::string individualDevices;
};
SKYVANE_RECORD(latestRow, SKYVANE_FIELD(latestRow, timestamp, "timestamp", "-"),
               SKYVANE_FIELD(latestRow, cpu, "cpu", "-"), SKYVANE_FIELD(latestRow, ram, "ram", "-"),
               SKYVANE_FIELD(latestRow, swap, "swap", "-"),
               SKYVANE_FIELD(latestRow, individualDisks, "individual_disks", "-"),
               SKYVANE_FIELD(latestRow, individualDevices, "individual_devices", "-"));

// The joins repeat every key; the JSON object keeps one value per key, and the repeats agree.
constexpr std::string_view latestQuery = R"(
select dp.timestamp,
       avg(cdp.usage)::float8 as cpu,
       avg(coalesce(float4(dp.ram_used) / nullif(float4(dp.ram_total), 0), 0) * 100)::float8 as ram,
       avg(coalesce(float4(dp.swap_used) / nullif(float4(dp.swap_total), 0), 0) * 100)::float8
         as swap,
       jsonb_object_agg(coalesce(ddp.partition, ''),
                        coalesce(float4(ddp.used) / nullif(float4(ddp.total), 0), 0) * 100)::text
         as individual_disks,
       jsonb_object_agg(coalesce(bdp.device, ''), float4(bdp.temperature) / 1000.0
                        order by bdp.device)::text as individual_devices
from data_point dp
join cpu_data_point cdp on cdp.data_point_id = dp.id
join disk_data_point ddp on ddp.data_point_id = dp.id
left join block_device_data_point bdp on bdp.data_point_id = dp.id
where dp.server_id = $1
group by dp.timestamp, dp.server_id
order by dp.timestamp desc
limit 1)";

constexpr std::string_view blockDevicesWithPowerQuery = R"(
select b.id, b.server_id, b.name, b.family, b.serial_number, b.model, b.smart_status,
       b.rotation_per_minute, b.capacity, b.drive_type, b.warning_temperature,
       b.critical_temperature,
       max(r.power_on_time) as power_on_time, max(r.power_cycle_count) as power_cycle_count
from block_devices b
join block_device_data_point r on r.device = b.name
join data_point p on p.id = r.data_point_id and p.server_id = b.server_id
where b.server_id = $1 and b.capacity > 0
group by b.id, b.server_id, b.name, b.family, b.serial_number, b.model, b.smart_status,
         b.rotation_per_minute, b.capacity, b.drive_type, b.warning_temperature,
         b.critical_temperature
order by b.name)";

Result<std::map<std::string, double>> decodeMap(const std::string& text, const char* what) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return Fail(std::string("decoding ") + what + ": not a JSON object");
  std::map<std::string, double> out;
  for (const auto& [key, value] : j.items()) {
    if (value.is_null()) continue;  // a device without a temperature reading
    if (!value.is_number()) return Fail(std::string("decoding ") + what + ": " + key);
    out[key] = value.get<double>();
  }
  return out;
}

}  // namespace

Result<LatestDataPoint> GetLatestDataPoint(DbMap& db, const Server& server) {
  auto row = db.SelectOne<latestRow>(latestQuery, server.machineId);
  if (!row) return std::unexpected(row.error());
  auto disks = decodeMap(row->individualDisks, "individual disks");
  if (!disks) return std::unexpected(disks.error());
  auto devices = decodeMap(row->individualDevices, "individual devices");
  if (!devices) return std::unexpected(devices.error());
  devices->erase("");  // the placeholder of a data point without block-device readings
  return LatestDataPoint{.timestamp = row->timestamp,
                         .cpu = row->cpu,
                         .ram = row->ram,
                         .swap = row->swap,
                         .individualDisks = std::move(*disks),
                         .individualDevices = std::move(*devices),
                         .uptime = server.uptime};
}

Result<std::vector<Partition>> GetPartitions(DbMap& db, const Server& server) {
  return db.Select<Partition>("select * from partitions where server_id = $1 order by name",
                              server.machineId);
}

Result<std::vector<BlockDeviceWithPower>> GetBlockDevicesWithPower(DbMap& db,
                                                                   const Server& server) {
  return db.Select<BlockDeviceWithPower>(blockDevicesWithPowerQuery, server.machineId);
}

}  // namespace skyvane::database
