#pragma once

// LISTEN on a dedicated pooled session. Wait blocks in poll() on the session's socket together
// with a wake-up descriptor, so a stop token ends the wait at once.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/pg/pool.h"

namespace skyvane::pg {

class Listener {
 public:
  // Borrows a session from `pool` and listens on `channel`.
  static Result<Listener> Listen(Pool& pool, std::string_view channel, std::stop_token stop = {});

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;
  // Stops listening and gives the session back.
  ~Listener();

  // The next notification; nullopt when `stop` fired or `timeout` passed first.
  Result<std::optional<Notification>> Wait(
      std::stop_token stop, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  explicit Listener(PooledConn conn) : conn_(std::move(conn)) {}

  std::optional<PooledConn> conn_;
};

}  // namespace skyvane::pg
