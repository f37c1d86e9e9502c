#include "lib/pg/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace skyvane::pg::detail {

StopWake::StopWake(std::stop_token stop) : possible_(stop.stop_possible()) {
  if (!possible_) return;
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ >= 0) callback_.emplace(std::move(stop), Signal{fd_});
}

StopWake::~StopWake() {
  callback_.reset();  // no signal can reach the descriptor once it is closed
  if (fd_ >= 0) close(fd_);
}

void StopWake::Signal::operator()() const {
  const std::uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

Result<Ready> WaitReady(int socket, short events, Clock::time_point deadline, int wakeFd) {
  if (socket < 0) return Fail(ErrorKind::Unavailable, "connection has no socket");
  while (true) {
    int waitMs = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Ready::TimedOut;
      waitMs = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd fds[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
    const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) continue;  // the deadline check above decides
    if (wakeFd >= 0 && fds[1].revents != 0) return Ready::Stopped;
    if (fds[0].revents != 0) return Ready::Socket;
  }
}

}  // namespace skyvane::pg::detail
