#pragma once

// Watches the sockets of running handlers for a peer that hangs up, and then fires the request's
// stop token. One thread per server serves every connection through epoll.

#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "lib/error/error.h"
#include "lib/http/unique_fd.h"

namespace skyvane::http {

class DisconnectWatcher {
 public:
  static Result<std::unique_ptr<DisconnectWatcher>> Create();
  ~DisconnectWatcher();

  // Fires stop when the peer of fd hangs up, until the returned id is released.
  std::uint64_t Watch(int fd, std::stop_source stop);
  void Release(std::uint64_t id, int fd);
  // Fires every watched stop source, and from now on each new one as soon as it is watched: the
  // server is shutting down and running requests (event streams above all) should end.
  void StopAll();

 private:
  DisconnectWatcher(UniqueFd epoll, UniqueFd wake);
  void run(std::stop_token stop);

  UniqueFd epoll_;
  UniqueFd wake_;
  std::mutex mu_;
  std::map<std::uint64_t, std::stop_source> watched_;
  std::uint64_t next_id_ = 1;
  bool stopping_all_ = false;
  std::jthread thread_;
};

// Watches one socket for the lifetime of the guard.
class WatchGuard {
 public:
  WatchGuard(DisconnectWatcher& watcher, int fd, std::stop_source stop)
      : watcher_(watcher), fd_(fd), id_(watcher.Watch(fd, std::move(stop))) {}
  ~WatchGuard() { watcher_.Release(id_, fd_); }
  WatchGuard(const WatchGuard&) = delete;
  WatchGuard& operator=(const WatchGuard&) = delete;

 private:
  DisconnectWatcher& watcher_;
  int fd_;
  std::uint64_t id_;
};

}  // namespace skyvane::http
