/*
 * Queues relay reconfiguration pushes for servers onto a ServerWork pool whose claim is released
 * as soon as a push starts, so a server can be queued again while an older push is still running.
 * Push and ReconfigureRelay feed servers into the pool. Each worker reads the server again by
 * machine id and hands it to the protocol layer.
 */
#include "base/background/relay_push.h"

#include <utility>

#include "base/background/server_work.h"
#include "base/database/relay.h"
#include "base/logging/logging.h"
#include "base/protocol/relay.h"

namespace skyvane::background {

struct RelayPush::State {
  State(database::DbMap& db, const protocol::Limits& limits, const config::Config& config,
        const RelayPushOptions& options)
      : db(db),
        limits(limits),
        config(config),
        pushes(
            {.parallelism = options.parallelism,
             .queue = options.queue,
             .claim = ClaimUntil::Started,
             .name = "relay push"},
            [this](const database::Server& server, std::stop_token stop) { push(server, stop); }) {}

  // The server is read again when its push starts: a push queued before a newer assignment
  // of the same server sends the newer client's configuration.
  void push(const database::Server& queued, std::stop_token stop) {
    auto server = db.Get<database::Server>(queued.machineId);
    if (!server) {
      logging::Error("Failed to get relay client config",
                     {{"machineId", queued.machineId}, {"error", server.error()}});
      // A failed read is only logged and this server's push ends here. The claim was already
      // released when the push started, so a later Push can queue the server again.
      return;
    }
    if (!*server) return;  // deleted meanwhile
    // Relay options are built from config on every push, so a config change applies to pushes that
    // start afterwards. Passing stop lets Stop cut the exchange short.
    protocol::reconfigureServerWithRelay(relay::OptionsFrom(config), **server, limits, stop);
  }

  database::DbMap& db;
  const protocol::Limits& limits;
  const config::Config& config;
  ServerWork pushes;  // last: its workers end before the members above go away
};

RelayPush::RelayPush(database::DbMap& db, const protocol::Limits& limits,
                     const config::Config& config, RelayPushOptions options)
    : state_(std::make_unique<State>(db, limits, config, options)) {}

// Stop comes before Wait, so queued pushes are dropped instead of waited for.
RelayPush::~RelayPush() {
  Stop();
  Wait();
}

void RelayPush::Push(std::vector<database::Server> servers) {
  state_->pushes.QueueAll(std::move(servers));
}

Status RelayPush::ReconfigureRelay(int64_t relayServerId, std::optional<int64_t> relayClientId) {
  // Example: ReconfigureRelay(1, 7) reads only the servers of relay server 1 assigned to client 7,
  // while ReconfigureRelay(1, std::nullopt) reads every server of relay server 1.
  auto servers = relayClientId ? database::GetServersByRelayServerAndClient(
                                     state_->db, relayServerId, *relayClientId)
                               : database::GetServersByRelayServer(state_->db, relayServerId);
  // Nothing is queued when the read fails.
  if (!servers) return std::unexpected(servers.error());
  Push(std::move(*servers));
  return {};
}

void RelayPush::Wait() { state_->pushes.Wait(); }

void RelayPush::Stop() { state_->pushes.Stop(); }

}  // namespace skyvane::background
