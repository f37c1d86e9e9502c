#include "base/database/datapoints.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/database/datapoint_days.h"
#include "base/logging/logging.h"
#include "lib/json/json.h"

namespace skyvane::database {
namespace {

// Result rows: the answer's columns plus the JSON object PostgreSQL built for its map.
struct CpuRow {
  CpuDataPointData point;
  std::string individualCores;
};
SKYVANE_RECORD(CpuRow, SKYVANE_FIELD(CpuRow, point, "", "-"),
               SKYVANE_FIELD(CpuRow, individualCores, "individual_cores", "-"));

struct DiskRow {
  DiskDataPointData point;
  std::string individualDisks;
};
SKYVANE_RECORD(DiskRow, SKYVANE_FIELD(DiskRow, point, "", "-"),
               SKYVANE_FIELD(DiskRow, individualDisks, "individual_disks", "-"));

struct BlockDeviceRow {
  BlockDeviceDataPointData point;
  std::string individualDevices;
};
SKYVANE_RECORD(BlockDeviceRow, SKYVANE_FIELD(BlockDeviceRow, point, "", "-"),
               SKYVANE_FIELD(BlockDeviceRow, individualDevices, "individual_devices", "-"));

struct LatestRow {
  LatestDataPoint point;
  std::string individualDisks;
  std::string individualDevices;
};
SKYVANE_RECORD(LatestRow, SKYVANE_FIELD(LatestRow, point, "", "-"),
               SKYVANE_FIELD(LatestRow, individualDisks, "individual_disks", "-"),
               SKYVANE_FIELD(LatestRow, individualDevices, "individual_devices", "-"));

// Percentages are computed in single precision, 0 where the total is 0.
constexpr std::string_view cpuSeries = R"(
select dp.timestamp, dp.cpu_temperature as temperature, avg(cpd.usage) as avg_all_cores,
       jsonb_object_agg('' || cpd.cpu_id, cpd.usage order by cpd.cpu_id) as individual_cores
from data_point dp
join cpu_data_point cpd on cpd.data_point_id = dp.id and cpd.timestamp = dp.timestamp
where dp.server_id = $1 and dp.timestamp > now() - interval '7 days'
  and cpd.timestamp > now() - interval '7 days'
group by dp.timestamp, dp.server_id, dp.cpu_temperature
order by dp.timestamp)";

constexpr std::string_view memorySeries = R"(
select dp.timestamp,
       avg(coalesce(float4(dp.ram_used) / nullif(float4(dp.ram_total), 0), 0) * 100)
         as avg_ram_usage,
       avg(coalesce(float4(dp.swap_used) / nullif(float4(dp.swap_total), 0), 0) * 100)
         as avg_swap_usage
from data_point dp
where dp.server_id = $1 and dp.timestamp > now() - interval '7 days'
group by dp.timestamp, dp.server_id
order by dp.timestamp)";

constexpr std::string_view diskSeries = R"(
select dp.timestamp,
       jsonb_object_agg('' || ddp.partition,
                        coalesce(float4(ddp.used) / nullif(float4(ddp.total), 0), 0) * 100
                        order by ddp.partition) as individual_disks
from data_point dp
join disk_data_point ddp on ddp.data_point_id = dp.id and ddp.timestamp = dp.timestamp
where dp.server_id = $1 and dp.timestamp > now() - interval '7 days'
  and ddp.timestamp > now() - interval '7 days'
group by dp.timestamp, dp.server_id
order by dp.timestamp)";

constexpr std::string_view blockDeviceSeries = R"(
select dp.timestamp,
       jsonb_object_agg('' || bdp.device, jsonb_build_object(
           'current', float4(bdp.temperature) / 1000.0,
           'warning', float4(bd.warning_temperature) / 1000.0,
           'critical', float4(bd.critical_temperature) / 1000.0) order by bdp.device)
         as individual_devices
from data_point dp
join block_device_data_point bdp on bdp.data_point_id = dp.id and bdp.timestamp = dp.timestamp
join block_devices bd on bd.name = bdp.device and bd.server_id = dp.server_id
where dp.server_id = $1 and dp.timestamp > now() - interval '7 days'
  and bdp.timestamp > now() - interval '7 days'
  and bdp.temperature is not null and bd.capacity > 0
group by dp.timestamp, dp.server_id
order by dp.timestamp)";

// The newest time stamp with CPU and disk readings is picked first, so only that point's
// readings are joined and grouped rather than every point the server has. Readings are matched
// on their point's time as well, so each look-up reads only the partition of that time. The joins
// repeat each reading; the repeated map entries are equal.
constexpr std::string_view latestDataPoint = R"(
select dp.timestamp, avg(cpd.usage) as cpu,
       avg(coalesce(float4(dp.ram_used) / nullif(float4(dp.ram_total), 0), 0) * 100) as ram,
       avg(coalesce(float4(dp.swap_used) / nullif(float4(dp.swap_total), 0), 0) * 100) as swap,
       jsonb_object_agg(coalesce(ddp.partition, ''),
                        coalesce(float4(ddp.used) / nullif(float4(ddp.total), 0), 0) * 100
                        order by ddp.partition) as individual_disks,
       jsonb_object_agg(coalesce(bdp.device, ''), float4(bdp.temperature) / 1000.0
                        order by bdp.device) as individual_devices
from data_point dp
join cpu_data_point cpd on cpd.data_point_id = dp.id and cpd.timestamp = dp.timestamp
join disk_data_point ddp on ddp.data_point_id = dp.id and ddp.timestamp = dp.timestamp
left join block_device_data_point bdp
  on bdp.data_point_id = dp.id and bdp.timestamp = dp.timestamp
where dp.server_id = $1 and dp.timestamp = (
  select max(d.timestamp) from data_point d
  where d.server_id = $1
    and exists (select 1 from cpu_data_point c
                where c.data_point_id = d.id and c.timestamp = d.timestamp)
    and exists (select 1 from disk_data_point k
                where k.data_point_id = d.id and k.timestamp = d.timestamp))
group by dp.timestamp, dp.server_id)";

// The mean of the per-core readings is the machine's usage in percent: each reading is one
// core's share of its own capacity.
constexpr std::string_view cpuAverage = R"(
select avg(cpd.usage) as usage, dp.server_id
from cpu_data_point cpd
join data_point dp on dp.id = cpd.data_point_id and dp.timestamp = cpd.timestamp
where dp.server_id = $1 and dp.timestamp > now() - interval '1' day
  and cpd.timestamp > now() - interval '1' day
group by dp.server_id
having avg(cpd.usage) >= 75)";

template <class M>
void decodeLeniently(const std::string& text, M& out) {
  // A map that does not decode leaves the point without it; the rest of the answer stands.
  if (auto decoded = json::Decode<M>(text)) out = std::move(*decoded);
}

}  // namespace

Result<std::vector<CpuDataPointData>> GetCpuDataPoints(DbMap& db, const Server& server) {
  auto rows = db.Select<CpuRow>(cpuSeries, server.machineId);
  if (!rows) return std::unexpected(rows.error());
  std::vector<CpuDataPointData> out;
  out.reserve(rows->size());
  for (CpuRow& row : *rows) {
    decodeLeniently(row.individualCores, row.point.individualCores);
    out.push_back(std::move(row.point));
  }
  return out;
}

Result<std::vector<MemoryDataPointData>> GetMemoryDataPoints(DbMap& db, const Server& server) {
  return db.Select<MemoryDataPointData>(memorySeries, server.machineId);
}

Result<std::vector<DiskDataPointData>> GetDiskDataPoints(DbMap& db, const Server& server) {
  auto rows = db.Select<DiskRow>(diskSeries, server.machineId);
  if (!rows) return std::unexpected(rows.error());
  std::vector<DiskDataPointData> out;
  out.reserve(rows->size());
  for (DiskRow& row : *rows) {
    decodeLeniently(row.individualDisks, row.point.individualDisks);
    out.push_back(std::move(row.point));
  }
  return out;
}

Result<std::vector<BlockDeviceDataPointData>> GetBlockDeviceDataPoints(DbMap& db,
                                                                       const Server& server) {
  auto rows = db.Select<BlockDeviceRow>(blockDeviceSeries, server.machineId);
  if (!rows) return std::unexpected(rows.error());
  std::vector<BlockDeviceDataPointData> out;
  out.reserve(rows->size());
  for (BlockDeviceRow& row : *rows) {
    auto devices = json::Decode<std::map<std::string, TemperatureData>>(row.individualDevices);
    if (!devices) return std::unexpected(devices.error());
    row.point.individualDevices = std::move(*devices);
    out.push_back(std::move(row.point));
  }
  return out;
}

Result<LatestDataPoint> GetLatestDataPoint(DbMap& db, const Server& server) {
  auto row = db.SelectOne<LatestRow>(latestDataPoint, server.machineId);
  if (!row) return std::unexpected(row.error());
  LatestDataPoint latest = std::move(row->point);
  auto disks = json::Decode<std::map<std::string, double>>(row->individualDisks);
  if (!disks) return std::unexpected(disks.error());
  latest.individualDisks = std::move(*disks);
  auto devices = json::Decode<std::map<std::string, std::optional<double>>>(row->individualDevices);
  if (!devices) return std::unexpected(devices.error());
  // A point without block-device readings leaves one entry with an empty name and no value.
  for (const auto& [name, temperature] : *devices) {
    if (!name.empty() && temperature) latest.individualDevices.emplace(name, *temperature);
  }
  latest.uptime = static_cast<int64_t>(server.uptime);
  return latest;
}

Result<CpuAvg> GetCpuAvg(DbMap& db, std::string_view machineId) {
  return db.SelectOne<CpuAvg>(cpuAverage, std::string(machineId));
}

Status CleanDataPoints(DbMap& db) {
  // Whole days past the retention go as partitions, which costs no row deletes; the statement
  // then deletes what is left: the default partitions and a day only partly past.
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  if (auto dropped = DropExpiredDataPointDays(db, now); !dropped) {
    logging::Warn("Failed to drop expired days of data points", {{"error", dropped.error()}});
  }
  // A night's delete of a large fleet outlasts the pool's statement limit on a busy machine when
  // it finds a day of points and their readings; the limit is lifted for this one transaction,
  // to a bound that still ends a runaway delete.
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto res = tx->Exec("set local statement_timeout = '30min'"); !res) {
    return std::unexpected(res.error());
  }
  auto res = tx->Exec("delete from data_point where timestamp < now() - interval '28 days'");
  if (!res) return std::unexpected(res.error());
  return tx->Commit();
}

}  // namespace skyvane::database
