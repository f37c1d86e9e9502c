/*
 * Reads servers from the inventory tables: one server whole, or the fleet ordered by host name.
 * GetFullServer loads the row, counts its packages from the packages table, then fills in the
 * operating system, CPUs, partitions, block devices and interfaces. It stops at the first error.
 * GetAllServers either maps `servers` rows alone or left-joins package_stats. In that case it
 * splits each result row between the Server and its PackageStats using two scan plans over the
 * same result.
 */
#include "base/database/servers.h"

#include <fmt/format.h>

#include <string>

#include "base/database/mapper.h"
#include "base/database/packages.h"
#include "lib/dbmap/columns.h"
#include "lib/dbmap/scan.h"

namespace skyvane::database {
namespace {

// The inner joins keep only devices with a positive capacity and at least one measurement whose
// data point belongs to the same server. Power-on time and cycle count take their largest value
// over those measurements.
constexpr std::string_view blockDeviceQuery = R"(
select b.id, b.server_id, b.name, b.family, b.serial_number, b.model, b.smart_status,
       max(bd.power_on_time) as power_on_time, max(bd.power_cycle_count) as power_cycle_count,
       b.rotation_per_minute, b.capacity, b.drive_type, b.warning_temperature,
       b.critical_temperature
from block_devices b
join block_device_data_point bd on bd.device = b.name
join data_point dp
  on dp.id = bd.data_point_id and dp.timestamp = bd.timestamp and dp.server_id = b.server_id
where b.server_id = $1 and b.capacity > 0
group by b.id, b.server_id, b.name, b.family, b.serial_number, b.model, b.smart_status,
         b.rotation_per_minute, b.capacity, b.drive_type, b.warning_temperature,
         b.critical_temperature)";

// The four package counters over packages aliased "p".
constexpr std::string_view packageCounts = R"(
count(*) filter (where p.has_update) as update_count,
count(*) filter (where p.is_installed and not p.is_auto_installed) as installed_count,
count(*) filter (where p.is_auto_installed) as auto_installed_count,
count(*) filter (where not p.is_installed and not p.is_auto_installed and not p.has_update)
  as available_count)";

// The server columns by name, qualified with the alias "s".
std::string serverColumns() {
  // Qualified names stay unambiguous when a joined table has a column of the same name.
  const auto columns = BuildColumns<Server>();
  std::string out;
  for (const ColumnMap& c : *columns) {
    if (!out.empty()) out += ", ";
    out += "s." + c.columnName;
  }
  return out;
}

// Rows of server columns plus the four counters: each column goes to the server or to its
// counters, and a column that fits neither is an error as in every other select.
Result<std::vector<Server>> scanServersWithStats(const pg::QueryResult& res) {
  const auto serverCols = BuildColumns<Server>();
  const auto statsCols = BuildColumns<PackageStats>();
  if (!serverCols) return std::unexpected(serverCols.error());
  if (!statsCols) return std::unexpected(statsCols.error());
  // Both plans are built over the same result, so their targets line up column by column. A column
  // with no target in either plan is reported by its result name.
  const ScanPlan serverPlan = PlanScan(res, *serverCols);
  const ScanPlan statsPlan = PlanScan(res, *statsCols);
  for (size_t i = 0; i < serverPlan.targets.size(); ++i) {
    if (!serverPlan.targets[i] && !statsPlan.targets[i]) {
      return std::unexpected(MissingColumnsError({std::string(res.ColumnName(static_cast<int>(i)))},
                                                 "serverWithStats"));
    }
  }
  std::vector<Server> servers(res.Rows());
  for (int row = 0; row < res.Rows(); ++row) {
    Server& server = servers[row];
    PackageStats stats;
    // Each row fills the server first, then a separate PackageStats that is then stored on it.
    if (auto st = ScanRow(res, row, serverPlan, &server, "Server"); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = ScanRow(res, row, statsPlan, &stats, "PackageStats"); !st) {
      return std::unexpected(st.error());
    }
    server.packageStats = stats;
  }
  return servers;
}

Result<PackageStats> getPackageStats(DbMap& db, std::string_view machineId) {
  // Without a group by, count(*) returns exactly one row even for a server with no packages,
  // giving four zeros. A package that is neither installed, auto-installed nor updatable counts as
  // available.
  return db.SelectOne<PackageStats>(
      fmt::format("select {} from packages p where p.server_id = $1", packageCounts), machineId);
}

// Fills the parts of a server that GetFullServer reads besides the row itself.
Status fillHardware(DbMap& db, Server& server) {
  // SelectOne fails unless there is exactly one row, which is why a server without an
  // operating-system row cannot be read whole.
  auto os = db.SelectOne<OperatingSystem>("select * from operating_systems where server_id = $1",
                                          server.machineId);
  if (!os) return std::unexpected(os.error());
  server.operatingSystem = std::move(*os);

  auto cpus = GetServerCpu(db, server);
  if (!cpus) return std::unexpected(cpus.error());
  server.cpus = std::move(*cpus);

  auto partitions =
      db.Select<Partition>("select * from partitions where server_id = $1", server.machineId);
  if (!partitions) return std::unexpected(partitions.error());
  server.partitions = std::move(*partitions);

  auto devices = db.Select<BlockDeviceWithPower>(blockDeviceQuery, server.machineId);
  if (!devices) return std::unexpected(devices.error());
  server.blockDevices = std::move(*devices);

  auto interfaces = GetNetworkInterfaces(db, server);
  if (!interfaces) return std::unexpected(interfaces.error());
  server.interfaces = std::move(*interfaces);
  return {};
}

}  // namespace

Result<Server> GetFullServer(DbMap& db, std::string_view machineId) {
  // A missing row comes back as an empty optional and becomes NotFound. A failed read keeps its
  // own error.
  auto found = db.Get<Server>(machineId);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Fail(ErrorKind::NotFound, std::string(ServerNotFoundMessage));
  Server server = std::move(**found);

  // Unlike the list, the full server counts its packages from the package rows themselves.
  auto stats = getPackageStats(db, server.machineId);
  if (!stats) return std::unexpected(stats.error());
  server.packageStats = *stats;

  if (auto st = fillHardware(db, server); !st) return std::unexpected(st.error());
  return server;
}

Result<std::vector<Server>> GetAllServers(DbMap& db, bool withStats, bool dockerOnly) {
  // Only these two literal texts are ever spliced into the statement.
  const std::string_view filter = dockerOnly ? "where s.docker_available is true" : "";
  // Without counters, s.* maps straight onto Server.
  if (!withStats) {
    return db.Select<Server>(
        fmt::format("select s.* from servers s {} order by s.hostname", filter));
  }
  // The counters come from the table each inventory replacement keeps: listing the fleet
  // reads no package rows, so its cost does not grow with the inventories.
  auto res = db.Exec(
      fmt::format("select {}, coalesce(c.update_count, 0) as update_count, "
                  "coalesce(c.installed_count, 0) as installed_count, "
                  "coalesce(c.auto_installed_count, 0) as auto_installed_count, "
                  "coalesce(c.available_count, 0) as available_count "
                  "from servers s left join package_stats c on c.server_id = s.machine_id {} "
                  "order by s.hostname",
                  serverColumns(), filter));
  // The left join keeps servers without a package_stats row, and coalesce turns their null
  // counters into zeros.
  if (!res) return std::unexpected(res.error());
  return scanServersWithStats(*res);
}

}  // namespace skyvane::database
