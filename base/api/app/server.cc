#include <string>
#include <vector>

#include "base/api/app/handlers.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/database/app_reads.h"
#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::app {
namespace {

struct storage {
  std::vector<database::Partition> partitions;
  std::vector<database::BlockDeviceWithPower> blockDevices;
};
SKYVANE_RECORD(storage, SKYVANE_FIELD(storage, partitions, "-", "partitions"),
               SKYVANE_FIELD(storage, blockDevices, "-", "blockDevices"));

// A read that failed: logged with the answer's text, answered 500 (503 when the database cannot
// serve now).
void readFailed(http::ResponseWriter& w, const char* message, const Error& error) {
  logging::Error(message, {{"error", error}});
  common::WriteStoreError(w, message, error);
}

}  // namespace

void getLatestDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto latest = database::GetLatestDataPoint(d.db, *server);
  if (!latest)
    return common::WriteStoreError(w, "Failed to fetch latest data point", latest.error());
  common::WriteJson(w, json::EncodeLine(*latest));
}

void getServerCpu(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto cpus = database::GetServerCpu(d.db, *server);
  if (!cpus) return readFailed(w, "Failed to get server cpu info", cpus.error());
  common::WriteJson(w, json::EncodeLine(*cpus));
}

void getServerStorage(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto devices = database::GetBlockDevicesWithPower(d.db, *server);
  if (!devices) return readFailed(w, "Failed to get server block device", devices.error());
  auto partitions = database::GetPartitions(d.db, *server);
  if (!partitions) return readFailed(w, "Failed to get server block device", partitions.error());
  common::WriteJson(w, json::EncodeLine(storage{.partitions = std::move(*partitions),
                                                .blockDevices = std::move(*devices)}));
}

void getServerNetwork(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto interfaces = database::GetNetworkInterfaces(d.db, *server);
  if (!interfaces) return readFailed(w, "Failed to get server network info", interfaces.error());
  common::WriteJson(w, json::EncodeLine(*interfaces));
}

}  // namespace skyvane::api::app
