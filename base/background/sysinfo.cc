#include "base/background/sysinfo.h"

#include <string>
#include <utility>
#include <vector>

#include "base/background/server_claims.h"
#include "base/background/sysinfo_internal.h"
#include "base/database/servers.h"
#include "base/database/sysinfo_store.h"
#include "base/logging/logging.h"
#include "base/protocol/constants.h"
#include "base/protocol/systemmanagement.h"
#include "lib/sync/task_pool.h"

namespace skyvane::background {

struct SysinfoRefresh::State {
  State(database::DbMap& db, const protocol::Limits& limits, navari::Notifier& notifier,
        const SysinfoOptions& options)
      : db(db),
        limits(limits),
        sink{db, notifier},
        refreshes(options.parallelism, options.queue),
        checks(options.checks, options.checkQueue) {}

  database::DbMap& db;
  const protocol::Limits& limits;
  monitoring::AlertSink sink;
  std::stop_source stop;
  ServerClaims pending;  // servers with a queued or running refresh
  sync::TaskPool refreshes;
  sync::TaskPool checks;
};

SysinfoRefresh::SysinfoRefresh(database::DbMap& db, const protocol::Limits& limits,
                               navari::Notifier& notifier, SysinfoOptions options)
    : state_(std::make_unique<State>(db, limits, notifier, options)) {}

SysinfoRefresh::~SysinfoRefresh() {
  Stop();
  Wait();
}

void SysinfoRefresh::Stop() {
  state_->stop.request_stop();
  state_->refreshes.DropQueued();
  state_->checks.DropQueued();
  state_->pending.Clear();
}

void SysinfoRefresh::Wait() {
  state_->refreshes.Wait();
  state_->checks.Wait();
}

void SysinfoRefresh::RefreshAll() {
  if (state_->stop.stop_requested()) return;
  auto servers = database::GetAllServers(state_->db, false, false);
  if (!servers) {
    logging::Error("Failed to get servers", {{"error", servers.error()}});
    return;
  }
  for (database::Server& server : *servers) {
    const std::string machineId = server.machineId;
    if (!state_->pending.Claim(machineId)) {
      logging::Debug("Previous sysinfo refresh still pending, skipped",
                     {{"server", server.hostname}});
      continue;
    }
    auto refresh = [this, server = std::move(server)] {
      const ServerClaims::Held held(state_->pending, server.machineId);
      (void)RefreshServer(server, state_->stop.get_token());
    };
    if (!state_->refreshes.TrySubmit(std::move(refresh))) {
      state_->pending.Release(machineId);
      logging::Warn("Sysinfo refresh queue is full, server skipped", {{"machineId", machineId}});
    }
  }
}

Status SysinfoRefresh::RefreshServer(const database::Server& server, std::stop_token stop) {
  const std::string& host = server.hostname;
  logging::Info("Refreshing sysinfo for server", {{"server", host}});
  logging::Debug("Try to fetch sysinfo using V3", {{"server", host}});

  // Satellites that only understand the older form fail the first request in any way.
  Result<systemInformation> info = collectInfo(server, state_->limits, protocol::VersionV3, stop);
  if (!info && !stop.stop_requested()) {
    logging::Debug("Fetching sysinfo using V3 failed, use V2", {{"server", host}});
    info = collectInfo(server, state_->limits, protocol::VersionV2, stop);
  }
  if (!info) {
    logging::Error("Failed to collect sysinfo", {{"server", host}, {"error", info.error()}});
    database::MarkServerOffline(state_->db, server);
    return std::unexpected(info.error());
  }

  // Blocks while the check queue is full: back-pressure on the refreshes, no alert dropped.
  auto checks = [this](Check check) {
    state_->checks.Submit([this, check = std::move(check)] { check(state_->sink); });
  };
  if (auto st = updateServerData(state_->db, *info, server, checks); !st) return st;
  logging::Info("Finished updating server information", {{"server", host}});
  // On the check pool too, so a slow push does not hold up the refresh.
  checks([machineId = server.machineId](const monitoring::AlertSink& sink) {
    checkCpuAlerting(sink, machineId);
  });

  logging::Info("Check for docker availability", {{"server", host}});
  const bool available = protocol::DockerAvailable(server, state_->limits, stop);
  logging::Info(available ? "Docker is available" : "Docker is unavailable", {{"server", host}});
  return database::SetDockerAvailability(state_->db, server.machineId, available);
}

}  // namespace skyvane::background
