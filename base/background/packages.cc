#include "base/background/packages.h"

#include <optional>
#include <string>
#include <utility>

#include "base/activity/recorder.h"
#include "base/background/server_work.h"
#include "base/database/package_claims.h"
#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "base/mailer/notify.h"
#include "base/protocol/packages.h"
#include "lib/sync/task_pool.h"

namespace skyvane::background {
namespace {

// The control plane's own change of a server. An update run with nothing pending changes
// nothing and leaves no entry; a failed one always does.
void recordUnattendedUpdate(const PackageNotices& n, const database::Server& server,
                            std::size_t pending, const Status& outcome) {
  if (n.activity == nullptr || (outcome && pending == 0)) return;
  activity::Entry entry;
  entry.actor = activity::SystemActor();
  entry.action = "package.unattended_update";
  entry.serverId = server.machineId;
  entry.params = {{"packages", pending}};
  if (!outcome) entry.error = "Failed to update packages";
  n.activity->Submit(std::move(entry));
}

void runUnattendedUpdate(const PackageNotices& n, protocol::PackageClaim& claim,
                         const database::Server& server, bool hasMoreUpdates, std::size_t pending,
                         std::stop_token stop) {
  const std::string& host = server.hostname;
  auto updated = protocol::UpdatePackages(claim, n.db, server, n.satellite, stop);
  recordUnattendedUpdate(n, server, pending, updated);
  if (!updated) {
    logging::Warn("Failed to update packages", {{"server", host}, {"error", updated.error()}});
    if (auto sent = n.notifier.NotifyUpdateFailure(server); !sent) {
      logging::Error("Failed to notify update failure",
                     {{"server", host}, {"error", sent.error()}});
    }
    return;
  }
  logging::Info("Updated packages", {{"server", host}});
  if (!hasMoreUpdates) return;
  if (auto sent = n.notifier.NotifyUpdateSuccess(server); !sent) {
    logging::Error("Failed to notify update success", {{"server", host}, {"error", sent.error()}});
  }
}

void sendUpdateNotices(const PackageNotices& n, const database::Server& server,
                       const std::vector<database::Package>& withUpdates) {
  const int count = static_cast<int>(withUpdates.size());
  logging::Info("Packages with updates for server",
                {{"server", server.hostname}, {"count", count}});
  // The mail logs its own failure stage; the push goes out whatever became of it.
  if (auto mailed = mailer::NotifyPackageStatus(n.mail, server, withUpdates); !mailed) {
    logging::Error("Failed to send notification email", {{"error", mailed.error()}});
  }
  if (auto sent = n.notifier.NotifyUpdates(server, count); !sent) {
    logging::Error("Failed to send notification to navari", {{"error", sent.error()}});
  }
}

// Background work leaves a server alone while a package operation runs on it. A server with
// unattended updates is claimed for the whole refresh, fetch and update, so nothing starts in
// between; a fetch alone only looks.
Result<std::optional<protocol::PackageClaim>> claimForRefresh(const PackageNotices& n,
                                                              const database::Server& server) {
  if (server.autoUpdate) {
    auto claim =
        protocol::PackageClaim::Take(n.db, server, database::PackageStatusUpdating, n.satellite);
    if (!claim) return std::unexpected(claim.error());
    return std::optional<protocol::PackageClaim>(std::move(*claim));
  }
  auto busy = database::PackageStatusClaimed(n.db, server.machineId,
                                             protocol::StalePackageClaim(n.satellite));
  if (!busy) return std::unexpected(busy.error());
  if (*busy) return std::unexpected(protocol::ErrPackageWorkRunning);
  return std::optional<protocol::PackageClaim>();
}

}  // namespace

WorkOutcome RefreshServerPackages(const PackageNotices& n, const database::Server& server,
                                  std::stop_token stop) {
  const std::string& host = server.hostname;
  auto claim = claimForRefresh(n, server);
  if (!claim) {
    if (claim.error().Is(ErrorKind::Conflict)) {
      logging::Info("Package operation running, refresh skipped", {{"server", host}});
      return WorkOutcome::Skipped;
    }
    logging::Warn("Failed to fetch packages", {{"server", host}, {"error", claim.error()}});
    return WorkOutcome::Failed;
  }
  logging::Info("Refreshing server packages", {{"server", host}});
  auto fetched = protocol::FetchPackages(n.db, server, n.satellite, stop);
  if (!fetched) {
    logging::Warn("Failed to fetch packages", {{"server", host}, {"error", fetched.error()}});
    return WorkOutcome::Failed;
  }
  database::MarkServerOnline(n.db, server);

  if (*claim) {
    runUnattendedUpdate(n, **claim, server, fetched->hasMoreUpdates,
                        fetched->packagesWithUpdates.size(), stop);
  } else if (fetched->hasMoreUpdates) {
    sendUpdateNotices(n, server, fetched->packagesWithUpdates);
  }
  return WorkOutcome::Succeeded;
}

struct PackageRefresh::State {
  State(PackageNotices notices, const PackageRefreshOptions& options)
      : notices(std::move(notices)),
        refreshes(
            {.parallelism = options.parallelism,
             .queue = options.queue,
             .claim = ClaimUntil::Finished,
             .name = "package refresh"},
            [this, metrics = options.metrics](const database::Server& server,
                                              std::stop_token stop) {
              const WorkOutcome outcome = RefreshServerPackages(this->notices, server, stop);
              if (metrics) metrics->Count(outcome);
            },
            options.metrics),
        operations(options.operations, options.queue),
        firstRefreshes(options.firstRefreshes, options.queue) {}

  PackageNotices notices;
  // Last: their destructors run what is queued while the members above still exist.
  ServerWork refreshes;
  sync::TaskPool operations;
  sync::TaskPool firstRefreshes;

  // Runs `task` on `pool` with the refreshes' stop token; false when stopped or full.
  bool submit(sync::TaskPool& pool, std::function<void(std::stop_token)> task) {
    if (refreshes.Stopped()) return false;
    auto run = [task = std::move(task), stop = refreshes.StopToken()] { task(stop); };
    return pool.TrySubmit(std::move(run));
  }

  void refreshOn(sync::TaskPool& pool, const database::Server& server) {
    const bool queued = submit(pool, [this, server](std::stop_token stop) {
      RefreshServerPackages(notices, server, stop);
    });
    if (!queued) logging::Warn("Package refresh not queued", {{"server", server.hostname}});
  }
};

PackageRefresh::PackageRefresh(PackageNotices notices, PackageRefreshOptions options)
    : state_(std::make_unique<State>(std::move(notices), options)) {}

PackageRefresh::~PackageRefresh() {
  Stop();
  Wait();
}

void PackageRefresh::Stop() {
  state_->refreshes.Stop();
  state_->operations.DropQueued();
  state_->firstRefreshes.DropQueued();
}

void PackageRefresh::Wait() {
  state_->refreshes.Wait();
  state_->operations.Wait();
  state_->firstRefreshes.Wait();
}

bool PackageRefresh::Start(std::function<void(std::stop_token)> task) {
  if (state_->refreshes.Stopped()) return false;
  if (!state_->submit(state_->operations, std::move(task))) {
    logging::Warn("Package work queue is full, work dropped");
    return false;
  }
  return true;
}

void PackageRefresh::RefreshLater(const database::Server& server) {
  state_->refreshOn(state_->operations, server);
}

void PackageRefresh::RefreshEnrolled(const database::Server& server) {
  state_->refreshOn(state_->firstRefreshes, server);
}

void PackageRefresh::RefreshAll() {
  if (state_->refreshes.Stopped()) return;
  auto servers = database::GetAllServers(state_->notices.db, false, false);
  if (!servers) {
    logging::Error("Failed to get servers", {{"error", servers.error()}});
    return;
  }
  state_->refreshes.QueueAll(std::move(*servers));
}

void PackageRefresh::Queue(std::vector<database::Server> servers, ServerWork::Done done) {
  state_->refreshes.QueueAll(std::move(servers), std::move(done));
}

std::size_t PackageRefresh::Parallelism() const { return state_->refreshes.Parallelism(); }

}  // namespace skyvane::background
