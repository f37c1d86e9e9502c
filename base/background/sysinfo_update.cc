#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/background/sysinfo_internal.h"
#include "base/background/sysinfo_tasks.h"
#include "base/database/helper.h"
#include "base/database/servers.h"
#include "base/database/sysinfo_store.h"
#include "base/logging/logging.h"
#include "base/monitoring/adhoc.h"
#include "lib/uuid/uuid.h"

namespace skyvane::background {
namespace {

using database::InventoryTable;
using database::SqlExecutor;

// Everything one document write needs. Rows are keyed by the stored server's machine id: the
// id the document names is the satellite's claim and must not pick which server's rows change.
struct DocumentWrite {
  SqlExecutor& tx;
  const systemInformation& info;
  const std::string& machineId;
  const std::string& host;

  void fail(logging::Message message, const Error& err) const {
    logging::Error(message, {{"server", host}, {"error", err}});
  }
  bool deleted(InventoryTable table) const {
    // A failed delete skips its part; the commit reports the aborted transaction.
    return static_cast<bool>(database::DeleteServerInventory(tx, table, machineId));
  }
};

// Inserts the rows in order; each row receives its generated id. The first failure ends it.
template <class T>
Status insertBatch(SqlExecutor& tx, std::vector<T>& rows) {
  for (T& row : rows) {
    if (Status st = tx.Insert(row); !st) return st;
  }
  return {};
}

void replaceInterfaces(const DocumentWrite& w) {
  if (!w.deleted(InventoryTable::Interfaces)) return;
  std::vector<database::Interface> interfaces;
  for (const ifface& nic : w.info.interfaces) {
    database::Interface row;
    row.mac = nic.mac;
    row.name = nic.name;
    row.serverId = w.machineId;
    interfaces.push_back(std::move(row));
  }
  if (Status st = insertBatch(w.tx, interfaces); !st) {
    w.fail("Error updating server interfaces", st.error());
  }

  std::vector<database::Address> addresses;
  for (std::size_t i = 0; i < w.info.interfaces.size(); ++i) {
    for (const std::string& text : w.info.interfaces[i].addresses) {
      addresses.push_back({.address = text,
                           .isV6 = text.find(':') != std::string::npos,
                           .interfaceId = interfaces[i].id});
    }
  }
  if (Status st = insertBatch(w.tx, addresses); !st) {
    w.fail("Error updating server interfaces", st.error());
  }
}

void replaceOperatingSystem(const DocumentWrite& w) {
  if (!w.deleted(InventoryTable::OperatingSystems)) return;
  database::OperatingSystem os = w.info.os;
  os.id = 0;
  os.serverId = w.machineId;
  if (Status st = w.tx.Insert(os); !st) w.fail("Failed to save operating system", st.error());
}

void replacePartitions(const DocumentWrite& w) {
  if (!w.deleted(InventoryTable::Partitions)) return;
  std::vector<database::Partition> partitions = w.info.partitions;
  for (database::Partition& p : partitions) {
    p.id = 0;
    p.serverId = w.machineId;
  }
  if (Status st = insertBatch(w.tx, partitions); !st) {
    w.fail("Failed to save partitions", st.error());
  }
}

void replaceBlockDevices(const DocumentWrite& w) {
  if (!w.deleted(InventoryTable::BlockDevices)) return;
  std::vector<database::BlockDevice> devices = w.info.blockDevices;
  for (database::BlockDevice& d : devices) {
    d.id = 0;
    d.serverId = w.machineId;
  }
  if (Status st = insertBatch(w.tx, devices); !st) {
    w.fail("Failed to save block devices", st.error());
  }
}

void replaceCpu(const DocumentWrite& w) {
  if (!w.deleted(InventoryTable::Cpus)) return;
  const cpu& doc = w.info.cpu;
  database::Cpu row;
  row.vendor = doc.vendor;
  row.model = doc.model;
  row.architecture = doc.architecture;
  row.coreCount = doc.coreCount;
  row.serverId = w.machineId;
  if (Status st = w.tx.Insert(row); !st) {
    w.fail("Failed to save cpu", st.error());
    return;
  }
  std::vector<database::CpuCore> cores;
  for (const cpuCore& core : doc.cores) {
    cores.push_back({.clockSpeed = core.clockSpeed, .name = core.id, .cpuId = row.id});
  }
  if (Status st = insertBatch(w.tx, cores); !st) w.fail("Failed to save cores", st.error());
}

// The readings of a stored data point, each a single insert; the disk and block-device checks
// start once their reading is in.
void storeReadings(const DocumentWrite& w, const std::shared_ptr<const database::DataPoint>& dp) {
  for (database::CpuDataPoint reading : dp->cpus) {
    reading.dataPointId = dp->id;
    if (Status st = w.tx.Insert(reading); !st) w.fail("Failed to save cpu data point", st.error());
  }
  for (database::DiskDataPoint reading : dp->disks) {
    reading.dataPointId = dp->id;
    if (Status st = w.tx.Insert(reading); !st) {
      w.fail("Failed to save disk data point", st.error());
      continue;
    }
    submitCheck([dp, reading] { monitoring::CheckDiskAdhoc(*dp, reading); });
  }
  for (database::BlockDeviceDataPoint reading : dp->blockDevices) {
    reading.dataPointId = dp->id;
    if (Status st = w.tx.Insert(reading); !st) {
      w.fail("Failed to save block device data point", st.error());
      continue;
    }
    submitCheck([dp, reading] { monitoring::CheckBlockDeviceAdhoc(*dp, reading); });
  }
}

void storeDataPoint(const DocumentWrite& w) {
  auto dp = std::make_shared<database::DataPoint>(w.info.dataPoint);
  dp->id = uuid::NewRandom();
  dp->serverId = w.machineId;
  if (Status st = w.tx.Insert(*dp); !st) {
    w.fail("Failed to save data point", st.error());
    return;
  }
  std::shared_ptr<const database::DataPoint> stored = std::move(dp);
  submitCheck([stored] { monitoring::CheckRamAdhoc(*stored); });
  submitCheck([stored] { monitoring::CheckSwapAdhoc(*stored); });
  storeReadings(w, stored);
}

// Runs the transaction; true when it got past the server row, whatever the commit said.
bool storeDocument(const systemInformation& info, const database::Server& dbServer) {
  const std::string& host = dbServer.hostname;
  auto tx = database::Map().Begin();
  if (!tx) {
    logging::Error("Failed to start database transaction",
                   {{"server", host}, {"error", tx.error()}});
    return false;
  }
  // From here the transaction rolls back on every way out that does not commit.
  DocumentWrite w{*tx, info, dbServer.machineId, host};
  if (Status st =
          database::UpdateServer(*tx, dbServer.machineId, info.hostname, info.ram, info.uptime);
      !st) {
    w.fail("Failed to update server data", st.error());
    return false;
  }
  replaceInterfaces(w);
  replaceOperatingSystem(w);
  replacePartitions(w);
  replaceBlockDevices(w);
  replaceCpu(w);
  storeDataPoint(w);
  if (Status st = tx->Commit(); !st) w.fail("Failed to commit transaction", st.error());
  return true;
}

}  // namespace

void updateServerData(const systemInformation& info, const database::Server& dbServer) {
  if (!info.machineId.empty() && info.machineId != dbServer.machineId) {
    logging::Warn("Sysinfo names another machine, stored for the queried server",
                  {{"server", dbServer.hostname}, {"machineId", info.machineId}});
  }
  // The transaction's connection goes back to the pool before the online flag takes another.
  if (storeDocument(info, dbServer)) database::MarkServerOnline(dbServer);
}

}  // namespace skyvane::background
