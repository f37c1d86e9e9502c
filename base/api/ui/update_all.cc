#include <vector>

#include "base/api/ui/handlers.h"
#include "base/background/packages.h"
#include "base/database/models_server.h"
#include "base/logging/logging.h"
#include "base/protocol/packages.h"
#include "lib/http/status.h"

namespace skyvane::api::ui {
namespace {

// Online servers with no package operation running.
constexpr std::string_view idleOnlineServers =
    "select * from servers where is_online = true and status = $1";

void updateIdleServers(const base::Deps& d, std::stop_token stop) {
  auto servers = d.db.Select<database::Server>(idleOnlineServers,
                                               static_cast<int>(database::PackageStatusIdle));
  if (!servers) {
    logging::Error("Failed to fetch online servers", {{"error", servers.error()}});
    return;
  }
  // One after the other: an update of everything is heavy on the satellites' package mirrors.
  for (const database::Server& server : *servers) {
    if (stop.stop_requested()) return;
    if (auto updated = protocol::UpdatePackages(d.db, server, d.satellite, stop); !updated) {
      logging::Error("Failed to update packages for server",
                     {{"server", server.hostname}, {"error", updated.error()}});
    }
  }
}

}  // namespace

void updateAllServers(const base::Deps& d, http::Request&, http::ResponseWriter& w) {
  d.packages.Start([&d](std::stop_token stop) { updateIdleServers(d, stop); });
  w.WriteHeader(http::StatusAccepted);
}

}  // namespace skyvane::api::ui
