// The chart series of one server, behind WithServer.

#include <string>

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/database/datapoints.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

// Answers the series the store read for the request's server, or its failure with `message`.
template <class Read>
void writeSeries(const base::Deps& d, http::Request& r, http::ResponseWriter& w, Read read,
                 const char* message) {
  database::Server* server = common::ServerOrFail(r, w, message);
  if (server == nullptr) return;
  auto series = read(d.db, *server);
  if (!series) return common::WriteStoreError(w, message, series.error());
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(*series));
}

}  // namespace

void getCpuDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, database::GetCpuDataPoints, "Failed to fetch cpu data points");
}

void getMemoryDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, database::GetMemoryDataPoints, "Failed to fetch memory data points");
}

void getDiskDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, database::GetDiskDataPoints, "Failed to fetch disk data points");
}

void getBlockDeviceDataPoints(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  writeSeries(d, r, w, database::GetBlockDeviceDataPoints,
              "Failed to fetch block device data points");
}

}  // namespace skyvane::api::ui
