/*
 * Loads a server's CPUs and network interfaces with one query per kind. The database aggregates
 * each parent's cores or addresses into a JSON array text. That text is mapped into an
 * intermediate row record and then decoded into the model's vector. Parents without any children
 * drop out through the inner join.
 */
#include <string>
#include <utility>

#include "base/database/mapper.h"
#include "base/database/servers.h"
#include "lib/json/json.h"
#include "lib/record/record.h"

namespace skyvane::database {
namespace {

// A CPU row with its cores aggregated into a JSON text.
struct cpuRow {
  int32_t id = 0;
  std::string vendor;
  std::string model;
  std::string architecture;
  int32_t coreCount = 0;
  std::string serverId;
  // JSON array text of objects with id, clockSpeed and name, decoded into CpuCore.
  std::string cpuCores;
};
// Binds each field to its result column so Select can map the aggregated rows.
SKYVANE_RECORD(cpuRow, SKYVANE_FIELD(cpuRow, id, "id", "-"),
               SKYVANE_FIELD(cpuRow, vendor, "vendor", "-"),
               SKYVANE_FIELD(cpuRow, model, "model", "-"),
               SKYVANE_FIELD(cpuRow, architecture, "architecture", "-"),
               SKYVANE_FIELD(cpuRow, coreCount, "core_count", "-"),
               SKYVANE_FIELD(cpuRow, serverId, "server_id", "-"),
               SKYVANE_FIELD(cpuRow, cpuCores, "cpu_cores", "-"));

// An interface row with its addresses aggregated into a JSON text.
struct networkInterfaceRow {
  int32_t id = 0;
  std::string mac;
  std::string name;
  std::string serverId;
  // JSON array text of objects with id, address and isV6, decoded into Address.
  std::string addresses;
};
SKYVANE_RECORD(networkInterfaceRow, SKYVANE_FIELD(networkInterfaceRow, id, "id", "-"),
               SKYVANE_FIELD(networkInterfaceRow, mac, "mac", "-"),
               SKYVANE_FIELD(networkInterfaceRow, name, "name", "-"),
               SKYVANE_FIELD(networkInterfaceRow, serverId, "server_id", "-"),
               SKYVANE_FIELD(networkInterfaceRow, addresses, "addresses", "-"));

// Cores are ordered by id within each array. The statement has no outer order by, so the order of
// the CPUs themselves is not fixed.
constexpr std::string_view cpuQuery = R"(
select c.id, c.vendor, c.model, c.architecture, c.core_count, c.server_id,
       json_agg(json_build_object('id', cc.id, 'clockSpeed', cc.clock_speed, 'name', cc.name)
                order by cc.id)::text as cpu_cores
from cpus c
join cpu_cores cc on cc.cpu_id = c.id
where c.server_id = $1
group by c.id, c.vendor, c.model, c.architecture, c.core_count, c.server_id)";

constexpr std::string_view interfaceQuery = R"(
select i.id, i.mac, i.name, i.server_id,
       json_agg(json_build_object('id', a.id, 'address', a.address, 'isV6', a.is_v6)
                order by a.address::inet)::text as addresses
from interfaces i
join addresses a on a.interface_id = i.id
where i.server_id = $1
group by i.id, i.mac, i.name, i.server_id
order by i.name)";

}  // namespace

Result<std::vector<Cpu>> GetServerCpu(DbMap& db, const Server& server) {
  auto rows = db.Select<cpuRow>(cpuQuery, server.machineId);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Cpu> cpus;
  cpus.reserve(rows->size());
  for (auto& row : *rows) {
    // A decode failure in any row fails the whole call; no partial list is returned.
    auto cores = json::Decode<std::vector<CpuCore>>(row.cpuCores);
    if (!cores) return std::unexpected(cores.error());
    cpus.push_back(Cpu{.id = row.id,
                       .vendor = std::move(row.vendor),
                       .model = std::move(row.model),
                       .architecture = std::move(row.architecture),
                       .coreCount = row.coreCount,
                       .cores = std::move(*cores),
                       .serverId = std::move(row.serverId)});
  }
  return cpus;
}

Result<std::vector<Interface>> GetNetworkInterfaces(DbMap& db, const Server& server) {
  auto rows = db.Select<networkInterfaceRow>(interfaceQuery, server.machineId);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Interface> interfaces;
  interfaces.reserve(rows->size());
  for (auto& row : *rows) {
    auto addresses = json::Decode<std::vector<Address>>(row.addresses);
    if (!addresses) return std::unexpected(addresses.error());
    // Designated initializers must follow Interface's member order, which is why addresses come
    // before mac here.
    interfaces.push_back(Interface{.id = row.id,
                                   .addresses = std::move(*addresses),
                                   .mac = std::move(row.mac),
                                   .name = std::move(row.name),
                                   .serverId = std::move(row.serverId)});
  }
  return interfaces;
}

}  // namespace skyvane::database
