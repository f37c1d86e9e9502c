#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/background/sysinfo_internal.h"
#include "base/database/servers.h"
#include "base/database/sysinfo_store.h"
#include "base/logging/logging.h"
#include "base/monitoring/adhoc.h"
#include "lib/json/json.h"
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

  // Logs the step's failure once and hands the error on.
  Status failed(logging::Message message, Status st) const {
    if (!st) logging::Error(message, {{"server", host}, {"error", st.error()}});
    return st;
  }
  Status deleteRows(InventoryTable table, logging::Message message) const {
    return failed(message, database::DeleteServerInventory(tx, table, machineId));
  }
  template <class T>
  Status insertRows(std::vector<T>& rows, logging::Message message) const {
    return failed(message, tx.InsertMany(std::span<T>(rows)));
  }
};

Status replaceInterfaces(const DocumentWrite& w) {
  const logging::Message message = "Error updating server interfaces";
  if (auto st = w.deleteRows(InventoryTable::Interfaces, message); !st) return st;
  std::vector<database::Interface> interfaces;
  for (const ifface& nic : w.info.interfaces) {
    interfaces.push_back({.mac = nic.mac, .name = nic.name, .serverId = w.machineId});
  }
  if (auto st = w.insertRows(interfaces, message); !st) return st;

  std::vector<database::Address> addresses;
  for (std::size_t i = 0; i < w.info.interfaces.size(); ++i) {
    for (const std::string& text : w.info.interfaces[i].addresses) {
      addresses.push_back({.address = text,
                           .isV6 = text.find(':') != std::string::npos,
                           .interfaceId = interfaces[i].id});
    }
  }
  return w.insertRows(addresses, message);
}

Status replaceOperatingSystem(const DocumentWrite& w) {
  const logging::Message message = "Failed to save operating system";
  if (auto st = w.deleteRows(InventoryTable::OperatingSystems, message); !st) return st;
  database::OperatingSystem os = w.info.os;
  os.id = 0;
  os.serverId = w.machineId;
  return w.failed(message, w.tx.Insert(os));
}

template <class T>
Status replaceOwnedRows(const DocumentWrite& w, InventoryTable table, std::vector<T> rows,
                        logging::Message message) {
  if (auto st = w.deleteRows(table, message); !st) return st;
  for (T& row : rows) {
    row.id = 0;
    row.serverId = w.machineId;
  }
  return w.insertRows(rows, message);
}

Status replaceCpu(const DocumentWrite& w) {
  if (auto st = w.deleteRows(InventoryTable::Cpus, "Failed to save cpu"); !st) return st;
  const cpu& doc = w.info.cpu;
  database::Cpu row;
  row.vendor = doc.vendor;
  row.model = doc.model;
  row.architecture = doc.architecture;
  row.coreCount = doc.coreCount;
  row.serverId = w.machineId;
  if (auto st = w.failed("Failed to save cpu", w.tx.Insert(row)); !st) return st;
  std::vector<database::CpuCore> cores;
  for (const cpuCore& core : doc.cores) {
    cores.push_back({.clockSpeed = core.clockSpeed, .name = core.id, .cpuId = row.id});
  }
  return w.insertRows(cores, "Failed to save cores");
}

// The data point and its readings; answers the stored point for the threshold checks.
Result<std::shared_ptr<database::DataPoint>> storeDataPoint(const DocumentWrite& w) {
  auto dp = std::make_shared<database::DataPoint>(w.info.dataPoint);
  dp->id = uuid::NewRandom();
  dp->serverId = w.machineId;
  if (auto st = w.failed("Failed to save data point", w.tx.Insert(*dp)); !st) {
    return std::unexpected(st.error());
  }
  // A reading carries its point's time, which places it in its point's day.
  auto ownedByPoint = [&dp](auto& reading) {
    reading.dataPointId = dp->id;
    reading.timestamp = dp->timestamp;
  };
  for (auto& reading : dp->cpus) ownedByPoint(reading);
  for (auto& reading : dp->disks) ownedByPoint(reading);
  for (auto& reading : dp->blockDevices) ownedByPoint(reading);
  if (auto st = w.insertRows(dp->cpus, "Failed to save cpu data point"); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = w.insertRows(dp->disks, "Failed to save disk data point"); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = w.insertRows(dp->blockDevices, "Failed to save block device data point"); !st) {
    return std::unexpected(st.error());
  }
  return dp;
}

// The document's hardware in a fixed encoding: the part the hardware rows are written from.
std::string hardwareOf(const systemInformation& info) {
  std::string out = json::Encode(info.interfaces);
  out += json::Encode(info.os);
  out += json::Encode(info.partitions);
  out += json::Encode(info.blockDevices);
  out += json::Encode(info.cpu);
  return out;
}

Result<std::shared_ptr<database::DataPoint>> storeDocument(const DocumentWrite& w) {
  if (auto st = w.failed(
          "Failed to update server data",
          database::UpdateServer(w.tx, w.machineId, w.info.hostname, w.info.ram, w.info.uptime));
      !st) {
    return std::unexpected(st.error());
  }
  auto changed = database::ClaimHardwareChange(w.tx, w.machineId, hardwareOf(w.info));
  if (!changed) {
    w.failed("Failed to update server data", std::unexpected(changed.error()));
    return std::unexpected(changed.error());
  }
  // Most refreshes report the hardware of the last one: its rows stay as they are, and the
  // refresh costs the server row and the data point.
  if (!*changed) return storeDataPoint(w);
  Status st = replaceInterfaces(w);
  if (st) st = replaceOperatingSystem(w);
  if (st) {
    st = replaceOwnedRows(w, InventoryTable::Partitions, w.info.partitions,
                          "Failed to save partitions");
  }
  if (st) {
    st = replaceOwnedRows(w, InventoryTable::BlockDevices, w.info.blockDevices,
                          "Failed to save block devices");
  }
  if (st) st = replaceCpu(w);
  if (!st) return std::unexpected(st.error());
  return storeDataPoint(w);
}

void startChecks(const std::shared_ptr<const database::DataPoint>& dp, const CheckSink& checks) {
  using monitoring::AlertSink;
  checks([dp](const AlertSink& sink) { monitoring::CheckRamAdhoc(sink, *dp); });
  checks([dp](const AlertSink& sink) { monitoring::CheckSwapAdhoc(sink, *dp); });
  for (const auto& reading : dp->disks) {
    checks(
        [dp, &reading](const AlertSink& sink) { monitoring::CheckDiskAdhoc(sink, *dp, reading); });
  }
  for (const auto& reading : dp->blockDevices) {
    checks([dp, &reading](const AlertSink& sink) {
      monitoring::CheckBlockDeviceAdhoc(sink, *dp, reading);
    });
  }
}

}  // namespace

Status updateServerData(database::DbMap& db, const systemInformation& info,
                        const database::Server& dbServer, const CheckSink& checks) {
  const std::string& host = dbServer.hostname;
  if (!info.machineId.empty() && info.machineId != dbServer.machineId) {
    logging::Warn("Sysinfo names another machine, stored for the queried server",
                  {{"server", host}, {"machineId", info.machineId}});
  }
  std::shared_ptr<const database::DataPoint> stored;
  {
    auto tx = db.Begin();
    if (!tx) {
      logging::Error("Failed to start database transaction",
                     {{"server", host}, {"error", tx.error()}});
      return std::unexpected(tx.error());
    }
    // Every way out that does not commit rolls the transaction back.
    DocumentWrite w{*tx, info, dbServer.machineId, host};
    auto dp = storeDocument(w);
    if (!dp) return std::unexpected(dp.error());
    if (Status st = tx->Commit(); !st) {
      logging::Error("Failed to commit transaction", {{"server", host}, {"error", st.error()}});
      return st;
    }
    stored = std::move(*dp);
  }
  startChecks(stored, checks);
  return {};
}

Status checkDocumentBounds(const systemInformation& info) {
  std::size_t addresses = 0;
  for (const auto& nic : info.interfaces) addresses += nic.addresses.size();
  const std::size_t sizes[] = {info.interfaces.size(),      addresses,
                               info.partitions.size(),      info.blockDevices.size(),
                               info.cpu.cores.size(),       info.dataPoint.cpus.size(),
                               info.dataPoint.disks.size(), info.dataPoint.blockDevices.size()};
  for (std::size_t n : sizes) {
    if (n > MaxDocumentRows) {
      return Fail(ErrorKind::TooLarge,
                  "system information document has more than 4096 entries in one list");
    }
  }
  return {};
}

}  // namespace skyvane::background
