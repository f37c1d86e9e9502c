// The chart series of one server, behind WithServer.

#include <string>

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/database/datapoints.h"
#include "base/database/series_cache.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

using Series = database::SeriesCache::Series;

// Answers the series the store read for the request's server, or its failure with `message`;
// the encoded answer is kept while the server's points stay as they are.
template <class Read>
void writeSeries(const base::Deps& d, http::Request& r, http::ResponseWriter& w, Series kind,
                 Read read, const char* message) {
  database::Server* server = common::ServerOrFail(r, w, message);
  if (server == nullptr) return;
  auto version = database::SeriesVersion(d.db, server->machineId, kind == Series::BlockDevice);
  if (!version) return common::WriteStoreError(w, message, version.error());
  auto body = d.series.Get(kind, server->machineId, *version, [&]() -> Result<std::string> {
    auto series = read(d.db, *server);
    if (!series) return std::unexpected(series.error());
    return json::EncodeLine(*series);
  });
  if (!body) return common::WriteStoreError(w, message, body.error());
  w.WriteHeader(http::StatusOK);
  w.Write(**body);
}

}  // namespace

void getCpuDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, Series::Cpu, database::GetCpuDataPoints, "Failed to fetch cpu data points");
}

void getMemoryDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, Series::Memory, database::GetMemoryDataPoints,
              "Failed to fetch memory data points");
}

void getDiskDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, Series::Disk, database::GetDiskDataPoints,
              "Failed to fetch disk data points");
}

void getBlockDeviceDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, Series::BlockDevice, database::GetBlockDeviceDataPoints,
              "Failed to fetch block device data points");
}

}  // namespace skyvane::api::ui
