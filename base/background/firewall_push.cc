#include "base/background/firewall_push.h"

#include <atomic>
#include <string>
#include <utility>

#include "base/background/server_work.h"
#include "base/database/firewall.h"
#include "base/logging/logging.h"
#include "base/protocol/firewall.h"

namespace skyvane::background {

struct FirewallPush::State {
  State(database::DbMap& db, const protocol::Limits& limits, const FirewallPushOptions& options)
      : db(db),
        limits(limits),
        // Claimed until the push starts: from then on a new change queues another push, since
        // this one may read the older rules.
        pushes(
            {.parallelism = options.parallelism,
             .queue = options.queue,
             .claim = ClaimUntil::Started,
             .name = "firewall push"},
            [this](const database::Server& server, std::stop_token stop) { push(server, stop); }) {}

  void push(const database::Server& server, std::stop_token stop) {
    auto pushed = protocol::UpdateFirewall(db, server, limits, stop);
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
  std::atomic<uint64_t> succeeded{0};
  std::atomic<uint64_t> failed{0};
  ServerWork pushes;  // last: its workers end before the members above go away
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
  state_->pushes.QueueAll(std::move(*servers));
  return {};
}

FirewallPushTally FirewallPush::Tally() const {
  return {state_->succeeded.load(std::memory_order_relaxed),
          state_->failed.load(std::memory_order_relaxed)};
}

void FirewallPush::Wait() { state_->pushes.Wait(); }

void FirewallPush::Stop() { state_->pushes.Stop(); }

}  // namespace skyvane::background
