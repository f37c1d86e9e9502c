#include <vector>

#include "base/api/common/activity.h"
#include "base/api/common/package_claim.h"
#include "base/api/ui/handlers.h"
#include "base/background/packages.h"
#include "base/database/models_server.h"
#include "base/database/package_claims.h"
#include "base/logging/logging.h"
#include "base/protocol/packages.h"
#include "lib/http/status.h"

namespace skyvane::api::ui {
namespace {

// The first failure; the entry also names how many servers were updated.
Status updateIdleServers(const base::Deps& d, std::optional<activity::Entry>& entry,
                         std::stop_token stop) {
  // Online servers with no package operation running, claimed at once in one statement: a
  // second "update all" meanwhile finds them taken, and no other operation starts on a server
  // that waits its turn here.
  auto servers = database::ClaimIdleOnlineServers(d.db, database::PackageStatusUpdating,
                                                  protocol::StalePackageClaim(d.satellite));
  if (!servers) {
    logging::Error("Failed to fetch online servers", {{"error", servers.error()}});
    return Fail("Failed to fetch online servers", servers.error());
  }
  if (entry) entry->params["servers"] = servers->size();
  Status failure;
  std::vector<protocol::PackageClaim> claims;
  claims.reserve(servers->size());
  for (const database::Server& server : *servers) {
    claims.push_back(protocol::PackageClaim::Adopt(d.db, server));
  }
  // One after the other: an update of everything is heavy on the satellites' package mirrors.
  // Each claim is given back as soon as its server is done; the rest go when this returns.
  for (std::size_t i = 0; i < servers->size() && !stop.stop_requested(); ++i) {
    const database::Server& server = (*servers)[i];
    if (auto updated = protocol::UpdatePackages(claims[i], d.db, server, d.satellite, stop);
        !updated) {
      logging::Error("Failed to update packages for server",
                     {{"server", server.hostname}, {"error", updated.error()}});
      if (failure) failure = Fail("Failed to update packages for server " + server.hostname);
    }
    claims[i].Release();
  }
  return failure;
}

}  // namespace

void updateAllServers(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto work = [&d, entry = common::ActivityOf(r)](std::stop_token stop) mutable {
    const Status done = updateIdleServers(d, entry, stop);
    common::RecordOutcome(d.activity, std::move(entry), done);
  };
  if (!d.packages.Start(std::move(work))) return common::WritePackageWorkNotQueued(w);
  common::SettleActivity(r);
  w.WriteHeader(http::StatusAccepted);
}

}  // namespace skyvane::api::ui
