// The alerts of the last seven days of one server, behind WithServer. A failed read answers the
// error document with status 200: the console draws no markers then and keeps its charts.

#include "base/database/alerts.h"

#include <map>
#include <string>
#include <vector>

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/database/blockdevice.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

using AlertList = std::vector<database::AlertEntry>;
using AlertsByName = std::map<std::string, AlertList>;

struct MemoryAlerts {
  AlertList ram;
  AlertList swap;
};
SKYVANE_RECORD(MemoryAlerts, SKYVANE_FIELD(MemoryAlerts, ram, "-", "ram"),
               SKYVANE_FIELD(MemoryAlerts, swap, "-", "swap"));

void writeAnswer(http::ResponseWriter& w, const std::string& body) {
  w.WriteHeader(http::StatusOK);
  w.Write(body);
}

void writeFailure(http::ResponseWriter& w, const char* message, Error inner) {
  common::WriteError(w, http::StatusOK, message, std::move(inner));
}

// The request's server; a route wired without WithServer fails here, like the reads, with 200.
database::Server* serverOrFail(http::Request& r, http::ResponseWriter& w, const char* message) {
  return common::ServerOrFail(r, w, message, http::StatusOK);
}

// One list per name; a name whose alerts cannot be read gets an empty list.
template <class Row>
AlertsByName alertsByName(const base::Deps& d, const database::Server& server,
                          const std::vector<Row>& rows, const char* measurement) {
  AlertsByName out;
  for (const Row& row : rows) {
    auto alerts = database::GetAlertsByIdentifier(d.db, server, measurement, row.name);
    out[row.name] = alerts ? std::move(*alerts) : AlertList{};
  }
  return out;
}

}  // namespace

void getCpuAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  const char* message = "Failed to get cpu alerts";
  database::Server* server = serverOrFail(r, w, message);
  if (server == nullptr) return;
  auto alerts = database::GetAlerts(d.db, *server, "cpu");
  if (!alerts) return writeFailure(w, message, alerts.error());
  writeAnswer(w, json::EncodeLine(*alerts));
}

void getMemoryAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = serverOrFail(r, w, "Failed to get ram alerts");
  if (server == nullptr) return;
  auto ram = database::GetAlerts(d.db, *server, "ram");
  if (!ram) return writeFailure(w, "Failed to get ram alerts", ram.error());
  auto swap = database::GetAlerts(d.db, *server, "swap");
  if (!swap) return writeFailure(w, "Failed to get swap alerts", swap.error());
  writeAnswer(w, json::EncodeLine(MemoryAlerts{.ram = std::move(*ram), .swap = std::move(*swap)}));
}

void getDiskAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  const char* message = "Failed to get disk alerts";
  database::Server* server = serverOrFail(r, w, message);
  if (server == nullptr) return;
  auto partitions = database::GetPartitions(d.db, *server);
  if (!partitions) return writeFailure(w, message, partitions.error());
  writeAnswer(w, json::EncodeLine(alertsByName(d, *server, *partitions, "disk")));
}

void getBlockDeviceAlerts(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  const char* message = "Failed to get block device alerts";
  database::Server* server = serverOrFail(r, w, message);
  if (server == nullptr) return;
  auto devices = database::GetBlockDevices(d.db, *server);
  if (!devices) return writeFailure(w, message, devices.error());
  writeAnswer(w, json::EncodeLine(alertsByName(d, *server, *devices, "block_device")));
}

}  // namespace skyvane::api::ui
