#include "base/api/ui/package_transaction.h"

#include "base/background/packages.h"
#include "base/logging/logging.h"
#include "base/protocol/packages.h"

namespace skyvane::api::ui {

void runPackageTransaction(const base::Deps& d, const database::Server& server,
                           const transaction& tx, std::stop_token stop) {
  if (!tx.uninstall.empty()) {
    if (auto removed = protocol::RemovePackages(d.db, server, tx.uninstall, d.satellite, stop);
        !removed) {
      logging::Error("Failed to remove packages",
                     {{"server", server.hostname}, {"error", removed.error()}});
      return;
    }
  }
  if (tx.update) {
    if (auto updated = protocol::UpdatePackages(d.db, server, d.satellite, stop); !updated) {
      logging::Error("Failed to update packages",
                     {{"server", server.hostname}, {"error", updated.error()}});
    }
  }
  if (!tx.install.empty()) {
    if (auto installed = protocol::InstallPackages(d.db, server, tx.install, d.satellite, stop);
        !installed) {
      logging::Error("Failed to install packages",
                     {{"server", server.hostname}, {"error", installed.error()}});
      return;
    }
  }
  // The refresh with its unattended update and notices, on the server as the request loaded it.
  d.packages.RefreshLater(server);
}

}  // namespace skyvane::api::ui
