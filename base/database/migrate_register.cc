#include <string>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "base/database/models.h"

namespace skyvane::database {
namespace {

template <class T>
Status add(DbMap& map, std::string table, std::vector<std::string> uniqueTogether = {}) {
  auto t = map.AddTableWithName<T>(std::move(table));
  if (!t) return Fail("register table", t.error());
  if (!uniqueTogether.empty()) return (*t)->SetUniqueTogether(std::move(uniqueTogether));
  return {};
}

}  // namespace

Status RegisterTables(DbMap& map) {
  for (auto st : {
           add<Server>(map, "servers"),
           add<Cpu>(map, "cpus"),
           add<CpuCore>(map, "cpu_cores"),
           add<Partition>(map, "partitions"),
           add<BlockDevice>(map, "block_devices"),
           add<Interface>(map, "interfaces"),
           add<Address>(map, "addresses"),
           add<OperatingSystem>(map, "operating_systems"),
           add<FirewallRule>(map, "ufw_rules"),
           add<GlobalFirewallRule>(map, "global_ufw_rules", {"to", "from", "action"}),
           add<LogEntry>(map, "log_entries"),
           add<NavariToken>(map, "navari_token"),
           add<DataPoint>(map, "data_point"),
           add<CpuDataPoint>(map, "cpu_data_point"),
           add<DiskDataPoint>(map, "disk_data_point"),
           add<BlockDeviceDataPoint>(map, "block_device_data_point"),
           add<AlertEntry>(map, "alerts"),
           add<DatabaseContainerGroup>(map, "container_group", {"server_id", "group"}),
           add<RecurringContainer>(map, "recurring_container", {"server_id", "name"}),
           add<RecurringContainerRun>(map, "recurring_container_run"),
           add<RecurringContainerLogEntry>(map, "recurring_container_log_entry"),
       }) {
    if (!st) return st;
  }
  return {};
}

}  // namespace skyvane::database
