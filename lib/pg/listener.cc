/*
 * Listen borrows a session and sends LISTEN for the quoted channel before wrapping it, so a failed
 * LISTEN lets the session go straight back. Wait hands out notifications libpq already holds
 * first, and otherwise polls the socket together with the stop wake-up descriptor, reading input
 * until one arrives. The destructor unlistens and drains the queue before the session returns.
 */
#include "lib/pg/listener.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "lib/pg/wait.h"

namespace skyvane::pg {

Result<Listener> Listener::Listen(Pool& pool, std::string_view channel, std::stop_token stop) {
  auto conn = pool.Acquire(std::move(stop));
  if (!conn) return std::unexpected(conn.error());
  if (auto r = (*conn)->ExecSimple("listen " + QuoteIdentifier(channel)); !r) {
    return std::unexpected(r.error());
  }
  return Listener(std::move(*conn));
}

Listener::Listener(Listener&& other) noexcept : conn_(std::move(other.conn_)) {
  // Empties the source's optional so its destructor returns early instead of unlistening the
  // session this object now holds.
  other.conn_.reset();
}

Listener::~Listener() {
  if (!conn_ || (*conn_)->Broken()) return;
  // The session goes back to the pool; it must not keep receiving notifications.
  (void)(*conn_)->ExecSimple("unlisten *");
  while ((*conn_)->NextNotification()) {
  }
}

Result<std::optional<Notification>> Listener::Wait(
    std::stop_token stop, std::optional<std::chrono::milliseconds> timeout) {
  Connection& conn = **conn_;
  detail::StopWake wake(stop);
  if (!wake.Ok()) return Fail(std::string("eventfd: ") + std::strerror(errno));
  const auto deadline =
      timeout ? detail::Clock::now() + *timeout : detail::Clock::time_point::max();
  while (true) {
    if (auto n = conn.NextNotification()) return n;
    if (stop.stop_requested()) return std::nullopt;
    auto ready = detail::WaitReady(conn.Socket(), POLLIN, deadline, wake.Fd());
    if (!ready) return std::unexpected(ready.error());
    if (*ready != detail::Ready::Socket) return std::nullopt;
    if (auto st = conn.ConsumeInput(); !st) return std::unexpected(st.error());
  }
}

}  // namespace skyvane::pg
