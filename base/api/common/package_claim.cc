#include "base/api/common/package_claim.h"

#include <utility>

#include "base/api/common/error_response.h"
#include "lib/http/status.h"

namespace skyvane::api::common {

std::shared_ptr<protocol::PackageClaim> ClaimPackagesOrAnswer(http::ResponseWriter& w,
                                                              database::DbMap& db,
                                                              const database::Server& server,
                                                              database::PackageStatus status,
                                                              const protocol::Limits& limits) {
  auto claim = protocol::PackageClaim::Take(db, server, status, limits);
  if (claim) return std::make_shared<protocol::PackageClaim>(std::move(*claim));
  if (claim.error().Is(ErrorKind::Conflict)) {
    WriteError(w, http::StatusConflict,
               "A package operation is already running on this server, try again when it "
               "has finished");
  } else {
    WriteStoreError(w, "Failed to start package operation", claim.error());
  }
  return nullptr;
}

void WritePackageWorkNotQueued(http::ResponseWriter& w) {
  WriteError(w, http::StatusServiceUnavailable,
             "Package work cannot be queued now, try again later");
}

}  // namespace skyvane::api::common
