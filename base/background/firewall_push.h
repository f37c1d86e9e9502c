#pragma once

// Pushes of the firewall rules to synchronised servers after a change of the global rules. The
// pushes run in the background on a bounded pool, so a change over a large fleet opens a fixed
// number of satellite connections at a time, never one thread per server.
//
//   background::FirewallPush push(db, limits, {.parallelism = 32});
//   if (auto started = push.UpdateGlobalFirewallRules(); !started) ... answer 500 ...
//
// Queue policy: a server whose push is queued and not yet started is not queued again, because
// the queued push reads the server's rules when it starts and so sends the newest list anyway.
// A server whose push is running gets one more queued push, since the running one may have read
// the rules before the change.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/database/mapper.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::background {

struct FirewallPushOptions {
  // Pushes at once; each mostly waits for its satellite.
  std::size_t parallelism = 32;
  // Pushes waiting for a slot (at most one per server, see above); past it a server is skipped
  // and receives the list with its next push.
  std::size_t queue = 100'000;
};

// What the pushes came to so far; for logs and benchmarks.
struct FirewallPushTally {
  uint64_t succeeded = 0;
  uint64_t failed = 0;
};

class FirewallPush {
 public:
  // `db` and `limits` outlive this object.
  FirewallPush(database::DbMap& db, const protocol::Limits& limits, FirewallPushOptions options);
  // Stop(), then waits for what runs.
  ~FirewallPush();
  FirewallPush(const FirewallPush&) = delete;
  FirewallPush& operator=(const FirewallPush&) = delete;

  // Queues a push of its rules to every synchronised online server whose firewall is on (the
  // push switches UFW on) and returns without waiting.
  // Fails only when the servers cannot be read. Push failures are not reported: the server keeps
  // its previous rules until its next successful push.
  Status UpdateGlobalFirewallRules();

  FirewallPushTally Tally() const;

  // Waits until every push queued so far has ended.
  void Wait();
  // Ends running exchanges and drops queued pushes; later calls queue nothing.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skyvane::background
