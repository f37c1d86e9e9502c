#include "base/api/ui/package_transaction.h"

#include "base/background/packages.h"
#include "base/logging/logging.h"
#include "base/protocol/packages.h"

namespace skyvane::api::ui {
namespace {

// The steps in their order; false when a failed step ends the transaction. `failure` keeps the
// first failure, also of the update, which does not end it.
bool runSteps(const base::Deps& d, const database::Server& server, const transaction& tx,
              protocol::PackageClaim& claim, std::stop_token stop, Status& failure) {
  if (!tx.uninstall.empty()) {
    if (auto removed =
            protocol::RemovePackages(claim, d.db, server, tx.uninstall, d.satellite, stop);
        !removed) {
      logging::Error("Failed to remove packages",
                     {{"server", server.hostname}, {"error", removed.error()}});
      failure = Fail("Failed to remove packages", removed.error());
      return false;
    }
  }
  if (tx.update) {
    if (auto updated = protocol::UpdatePackages(claim, d.db, server, d.satellite, stop); !updated) {
      logging::Error("Failed to update packages",
                     {{"server", server.hostname}, {"error", updated.error()}});
      failure = Fail("Failed to update packages", updated.error());
    }
  }
  if (!tx.install.empty()) {
    if (auto installed =
            protocol::InstallPackages(claim, d.db, server, tx.install, d.satellite, stop);
        !installed) {
      logging::Error("Failed to install packages",
                     {{"server", server.hostname}, {"error", installed.error()}});
      if (failure) failure = Fail("Failed to install packages", installed.error());
      return false;
    }
  }
  return true;
}

}  // namespace

database::PackageStatus firstStatus(const transaction& tx) {
  if (!tx.uninstall.empty()) return database::PackageStatusRemoving;
  if (tx.update) return database::PackageStatusUpdating;
  if (!tx.install.empty()) return database::PackageStatusInstalling;
  return database::PackageStatusIdle;
}

Status runPackageTransaction(const base::Deps& d, const database::Server& server,
                             const transaction& tx, protocol::PackageClaim* claim,
                             std::stop_token stop) {
  Status failure;
  if (claim != nullptr) {
    const bool completed = runSteps(d, server, tx, *claim, stop, failure);
    claim->Release();  // the refresh below skips a server that is still claimed
    if (!completed) return failure;
  }
  // The refresh with its unattended update and notices, on the server as the request loaded it.
  d.packages.RefreshLater(server);
  return failure;
}

}  // namespace skyvane::api::ui
