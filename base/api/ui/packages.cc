// The server's package listings and package transactions.

#include "base/database/packages.h"

#include <memory>
#include <string>
#include <vector>

#include "base/api/common/activity.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/common/package_claim.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/package_transaction.h"
#include "base/api/ui/query.h"
#include "base/background/packages.h"
#include "base/validation/package_name.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

void writePackages(http::ResponseWriter& w, const Result<std::vector<database::Package>>& found) {
  if (!found) return common::WriteStoreError(w, "Failed to fetch packages", found.error());
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(*found));
}

}  // namespace

void getInstalledPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to fetch packages");
  if (server == nullptr) return;
  writePackages(w, database::GetInstalledPackages(d.db, *server));
}

void getAvailablePackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to fetch packages");
  if (server == nullptr) return;
  writePackages(
      w, database::GetAvailablePackages(d.db, *server, r.query.Get("keyword"), queryLimit(r, 50)));
}

void performPackageTransaction(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to parse request body");
  if (server == nullptr) return;
  auto tx = json::Decode<transaction>(r.body);
  if (!tx) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to parse request body",
                              tx.error());
  }
  // The names reach the satellite's package manager: nothing it could read as an option.
  Status named = validation::CheckPackageNames(tx->install);
  if (named) named = validation::CheckPackageNames(tx->uninstall);
  if (!named) return common::WriteError(w, http::StatusBadRequest, named.error().Text());
  // Claimed now, so a second operation on the server is refused at once (409).
  std::shared_ptr<protocol::PackageClaim> claim;
  if (const database::PackageStatus status = firstStatus(*tx);
      status != database::PackageStatusIdle) {
    claim = common::ClaimPackagesOrAnswer(w, d.db, *server, status, d.satellite);
    if (!claim) return;
  }
  // On the package-work pool, beside the refreshes, bounded like them by database sessions.
  const bool queued = d.packages.Start([&d, server = *server, tx = std::move(*tx), claim,
                                        entry = common::ActivityOf(r)](std::stop_token stop) {
    const Status done = runPackageTransaction(d, server, tx, claim.get(), stop);
    common::RecordOutcome(d.activity, entry, done);
  });
  if (!queued) {
    if (claim) claim->Release();
    return common::WritePackageWorkNotQueued(w);
  }
  common::SettleActivity(r);
  w.WriteHeader(http::StatusAccepted);
}

}  // namespace skyvane::api::ui
