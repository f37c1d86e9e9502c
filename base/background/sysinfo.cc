#include "base/background/sysinfo.h"

#include <string>
#include <utility>
#include <vector>

#include "base/background/server_work.h"
#include "base/background/sysinfo_internal.h"
#include "base/database/servers.h"
#include "base/database/sysinfo_store.h"
#include "base/logging/logging.h"
#include "base/protocol/constants.h"
#include "base/protocol/systemmanagement.h"
#include "lib/sync/task_pool.h"

namespace skyvane::background {

struct SysinfoRefresh::State {
  State(SysinfoRefresh& refresh, database::DbMap& db, const protocol::Limits& limits,
        navari::Notifier& notifier, const SysinfoOptions& options)
      : db(db),
        limits(limits),
        sink{db, notifier},
        checks(options.checks, options.checkQueue),
        refreshes(
            {.parallelism = options.parallelism,
             .queue = options.queue,
             .claim = ClaimUntil::Finished,
             .name = "sysinfo refresh"},
            [&refresh, metrics = options.metrics](const database::Server& server,
                                                  std::stop_token stop) {
              const bool ok = refresh.RefreshServer(server, stop).has_value();
              if (metrics) metrics->Count(ok ? WorkOutcome::Succeeded : WorkOutcome::Failed);
            },
            options.metrics) {}

  database::DbMap& db;
  const protocol::Limits& limits;
  monitoring::AlertSink sink;
  sync::TaskPool checks;
  ServerWork refreshes;  // last: ends its refreshes, which queue checks, first
};

SysinfoRefresh::SysinfoRefresh(database::DbMap& db, const protocol::Limits& limits,
                               navari::Notifier& notifier, SysinfoOptions options)
    : state_(std::make_unique<State>(*this, db, limits, notifier, options)) {}

SysinfoRefresh::~SysinfoRefresh() {
  Stop();
  Wait();
}

void SysinfoRefresh::Stop() {
  state_->refreshes.Stop();
  state_->checks.DropQueued();
}

void SysinfoRefresh::Wait() {
  state_->refreshes.Wait();
  state_->checks.Wait();
}

sync::TaskPool::Load SysinfoRefresh::Checks() const { return state_->checks.Current(); }

void SysinfoRefresh::RefreshAll() {
  if (state_->refreshes.Stopped()) return;
  auto servers = database::GetAllServers(state_->db, false, false);
  if (!servers) {
    logging::Error("Failed to get servers", {{"error", servers.error()}});
    return;
  }
  state_->refreshes.QueueAll(std::move(*servers));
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

void SysinfoRefresh::Queue(std::vector<database::Server> servers, ServerWork::Done done) {
  state_->refreshes.QueueAll(std::move(servers), std::move(done));
}

std::size_t SysinfoRefresh::Parallelism() const { return state_->refreshes.Parallelism(); }

}  // namespace skyvane::background
