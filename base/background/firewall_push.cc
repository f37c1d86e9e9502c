#include "base/background/firewall_push.h"

#include <atomic>
#include <string>
#include <utility>

#include "base/background/server_claims.h"
#include "base/database/firewall.h"
#include "base/logging/logging.h"
#include "base/protocol/firewall.h"
#include "lib/sync/task_pool.h"

namespace skyvane::background {

struct FirewallPush::State {
  State(database::DbMap& db, const protocol::Limits& limits, const FirewallPushOptions& options)
      : db(db), limits(limits), pool(options.parallelism, options.queue) {}

  void push(const database::Server& server) {
    // From here on a new change queues another push: this one may read the older rules.
    queued.Release(server.machineId);
    auto pushed = protocol::UpdateFirewall(db, server, limits, stop.get_token());
    if (pushed) {
      succeeded.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    failed.fetch_add(1, std::memory_order_relaxed);
    logging::Debug("Firewall push failed",
                   {{"server", server.hostname}, {"error", pushed.error()}});
  }

  database::DbMap& db;
  const protocol::Limits& limits;
  std::stop_source stop;
  ServerClaims queued;  // servers with a push not yet started
  std::atomic<uint64_t> succeeded{0};
  std::atomic<uint64_t> failed{0};
  sync::TaskPool pool;  // last: its workers end before the members above go away
};

FirewallPush::FirewallPush(database::DbMap& db, const protocol::Limits& limits,
                           FirewallPushOptions options)
    : state_(std::make_unique<State>(db, limits, options)) {}

FirewallPush::~FirewallPush() {
  Stop();
  Wait();
}

Status FirewallPush::UpdateGlobalFirewallRules() {
  auto servers = database::GetSynchronisedOnlineServers(state_->db);
  if (!servers) return std::unexpected(servers.error());
  if (state_->stop.stop_requested()) return {};
  for (database::Server& server : *servers) {
    const std::string machineId = server.machineId;
    if (!state_->queued.Claim(machineId)) continue;
    if (!state_->pool.TrySubmit(
            [state = state_.get(), server = std::move(server)] { state->push(server); })) {
      state_->queued.Release(machineId);
      logging::Warn("Firewall push queue is full, server skipped", {{"machineId", machineId}});
    }
  }
  return {};
}

FirewallPushTally FirewallPush::Tally() const {
  return {state_->succeeded.load(std::memory_order_relaxed),
          state_->failed.load(std::memory_order_relaxed)};
}

void FirewallPush::Wait() { state_->pool.Wait(); }

void FirewallPush::Stop() {
  state_->stop.request_stop();
  state_->pool.DropQueued();
  state_->queued.Clear();
}

}  // namespace skyvane::background
