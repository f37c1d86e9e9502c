#include "lib/http/disconnect_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace skyvane::http {

namespace {

constexpr std::uint64_t kWakeId = 0;

}  // namespace

Result<std::unique_ptr<DisconnectWatcher>> DisconnectWatcher::Create() {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.Valid()) return Fail(std::string("epoll_create1: ") + std::strerror(errno));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) return Fail(std::string("eventfd: ") + std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, wake.Get(), &ev) != 0) {
    return Fail(std::string("epoll_ctl: ") + std::strerror(errno));
  }
  return std::unique_ptr<DisconnectWatcher>(
      new DisconnectWatcher(std::move(epoll), std::move(wake)));
}

DisconnectWatcher::DisconnectWatcher(UniqueFd epoll, UniqueFd wake)
    : epoll_(std::move(epoll)), wake_(std::move(wake)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DisconnectWatcher::~DisconnectWatcher() {
  thread_.request_stop();
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.Get(), &one, sizeof one);
  thread_.join();
}

std::uint64_t DisconnectWatcher::Watch(int fd, std::stop_source stop) {
  std::uint64_t id;
  bool stopping_all;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    stopping_all = stopping_all_;
    watched_.emplace(id, stop);
  }
  if (stopping_all) stop.request_stop();
  epoll_event ev{};
  // Only a hang-up counts: pipelined data from the client is not a disconnect.
  ev.events = EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLONESHOT;
  ev.data.u64 = id;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
  return id;
}

void DisconnectWatcher::Release(std::uint64_t id, int fd) {
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  // After the erase the watcher thread can no longer reach this request's stop source.
  std::lock_guard lock(mu_);
  watched_.erase(id);
}

void DisconnectWatcher::StopAll() {
  std::vector<std::stop_source> running;
  {
    std::lock_guard lock(mu_);
    stopping_all_ = true;
    for (auto& [id, source] : watched_) running.push_back(source);
  }
  for (auto& source : running) source.request_stop();
}

void DisconnectWatcher::run(std::stop_token stop) {
  epoll_event events[64];
  while (!stop.stop_requested()) {
    int n = ::epoll_wait(epoll_.Get(), events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::vector<std::stop_source> hung_up;
    {
      std::lock_guard lock(mu_);
      for (int i = 0; i < n; ++i) {
        auto it = watched_.find(events[i].data.u64);
        if (it != watched_.end()) hung_up.push_back(it->second);
      }
    }
    // Stop callbacks run outside the lock: they may be slow or reach back into the server.
    for (auto& source : hung_up) source.request_stop();
  }
}

}  // namespace skyvane::http
