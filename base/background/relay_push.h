#pragma once

// Pushes of the WireGuard configuration to the servers of a relay client after an assignment or
// a change at the relay service. The pushes run in the background on a bounded pool, so a change
// report for a relay server with many servers opens a fixed number of connections at a time.
//
//   background::RelayPush push(db, limits, config, {.parallelism = 16});
//   push.Push(servers);                          // returns at once
//   if (auto started = push.ReconfigureRelay(1, std::nullopt); !started) ... log ...
//
// A server whose push is queued and not yet started is not queued again: the queued push reads
// the server's relay client and fetches its configuration when it starts, so it sends the
// newest one anyway.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/config/config.h"
#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::background {

struct RelayPushOptions {
  std::size_t parallelism = 16;  // pushes at once; each waits for the relay and a satellite
  std::size_t queue = 100'000;   // past it a server is skipped; it pulls its configuration
};

class RelayPush {
 public:
  // `db`, `limits` and `config` outlive this object; each push reads the relay settings anew.
  RelayPush(database::DbMap& db, const protocol::Limits& limits, const config::Config& config,
            RelayPushOptions options);
  // Stop(), then waits for what runs.
  ~RelayPush();
  RelayPush(const RelayPush&) = delete;
  RelayPush& operator=(const RelayPush&) = delete;

  // Queues a push to each server and returns without waiting; failures are only logged.
  void Push(std::vector<database::Server> servers);
  // Queues a push to every server of the client, or without a client id to every server of the
  // relay server. Fails only when the servers cannot be read.
  Status ReconfigureRelay(int64_t relayServerId, std::optional<int64_t> relayClientId);

  // Waits until every push queued so far has ended.
  void Wait();
  // Ends running exchanges and drops queued pushes; later calls queue nothing.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skyvane::background
