#pragma once

// Waiting on a libpq socket together with a stop token, for the statements, connects and
// notification waits that must end when their caller stops.

#include <chrono>
#include <optional>
#include <stop_token>

#include "lib/error/error.h"

namespace skyvane::pg::detail {

using Clock = std::chrono::steady_clock;

// An eventfd that becomes readable once `stop` fires; nothing to wait on when it cannot fire.
class StopWake {
 public:
  explicit StopWake(std::stop_token stop);
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  // False when the eventfd could not be made (descriptors exhausted).
  bool Ok() const { return fd_ >= 0 || !possible_; }
  // The descriptor to poll, or -1 when the token cannot fire.
  int Fd() const { return fd_; }

 private:
  struct Signal {
    int fd;
    void operator()() const;
  };
  bool possible_;
  int fd_ = -1;
  std::optional<std::stop_callback<Signal>> callback_;
};

enum class Ready { Socket, Stopped, TimedOut };

// Waits until `socket` is ready for `events` (POLLIN or POLLOUT), `wakeFd` (-1: none) becomes
// readable, or `deadline` passes.
Result<Ready> WaitReady(int socket, short events, Clock::time_point deadline, int wakeFd);

}  // namespace skyvane::pg::detail
