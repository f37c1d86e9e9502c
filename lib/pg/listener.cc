#include "lib/pg/listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skyvane::pg {
namespace {

// An eventfd that a stop callback makes readable.
class WakeFd {
 public:
  WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() {
    if (fd_ >= 0) close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int Fd() const { return fd_; }
  void Signal() const {
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

}  // namespace

Result<Listener> Listener::Listen(Pool& pool, std::string_view channel, std::stop_token stop) {
  auto conn = pool.Acquire(std::move(stop));
  if (!conn) return std::unexpected(conn.error());
  if (auto r = (*conn)->ExecSimple("listen " + QuoteIdentifier(channel)); !r) {
    return std::unexpected(r.error());
  }
  return Listener(std::move(*conn));
}

Listener::Listener(Listener&& other) noexcept : conn_(std::move(other.conn_)) {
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
  using Clock = std::chrono::steady_clock;
  Connection& conn = **conn_;
  WakeFd wake;
  if (wake.Fd() < 0) return Fail(std::string("eventfd: ") + std::strerror(errno));
  std::stop_callback onStop(stop, [&] { wake.Signal(); });
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  while (true) {
    if (auto n = conn.NextNotification()) return n;
    if (stop.stop_requested()) return std::nullopt;
    int waitMs = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      waitMs = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{conn.Socket(), POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno != EINTR) return Fail(std::string("poll: ") + std::strerror(errno));
    if (ready > 0 && fds[0].revents != 0) {
      if (auto st = conn.ConsumeInput(); !st) return std::unexpected(st.error());
    }
  }
}

}  // namespace skyvane::pg
