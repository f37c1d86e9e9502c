#include "lib/http/lobby.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace skyvane::http {

Result<std::unique_ptr<Lobby>> Lobby::Create(ConnectionTable& table,
                                             std::chrono::milliseconds head_time) {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.Valid()) return Fail(std::string("epoll_create1: ") + std::strerror(errno));
  return std::unique_ptr<Lobby>(new Lobby(table, std::move(epoll), head_time));
}

Lobby::Lobby(ConnectionTable& table, UniqueFd epoll, std::chrono::milliseconds head_time)
    : table_(table), epoll_(std::move(epoll)), head_time_(head_time) {}

Lobby::~Lobby() { DropAll(); }

void Lobby::Add(ConnectionSlot& slot, UniqueFd fd) {
  auto& entry = waiting_.emplace_back(Entry{&slot, std::move(fd), {}});
  entry.self = std::prev(waiting_.end());
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.ptr = &entry;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, entry.fd.Get(), &ev) != 0) drop(entry);
}

std::vector<Lobby::Ready> Lobby::TakeReady() {
  epoll_event events[256];
  int n = ::epoll_wait(epoll_.Get(), events, 256, 0);
  std::vector<Ready> ready;
  for (int i = 0; i < n; ++i) {
    auto& entry = *static_cast<Entry*>(events[i].data.ptr);
    // A shut-down socket belongs to an evicted slot; a hang-up before any request needs no thread.
    if (entry.slot->Ending() || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
      drop(entry);
      continue;
    }
    ConnectionSlot* slot = entry.slot;
    ready.push_back({slot, leave(entry)});
  }
  return ready;
}

void Lobby::DropOverdue(Clock::time_point now) {
  while (!waiting_.empty() && waiting_.front().slot->Admitted() + head_time_ <= now) {
    drop(waiting_.front());
  }
}

int Lobby::MillisToNextDeadline(Clock::time_point now) const {
  if (waiting_.empty()) return -1;
  auto left = waiting_.front().slot->Admitted() + head_time_ - now;
  // Rounded up, so that the wake-up finds the head overdue rather than a millisecond short.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<long long>(millis, 0, 1 << 30));
}

void Lobby::DropAll() {
  while (!waiting_.empty()) drop(waiting_.front());
}

UniqueFd Lobby::leave(Entry& entry) {
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, entry.fd.Get(), nullptr);
  UniqueFd fd = std::move(entry.fd);
  waiting_.erase(entry.self);
  return fd;
}

void Lobby::drop(Entry& entry) {
  ConnectionSlot& slot = *entry.slot;
  UniqueFd fd = leave(entry);
  // Forgotten by the table before the descriptor closes, so that no shutdown can reach a number
  // the system hands out again.
  table_.Remove(slot);
}

}  // namespace skyvane::http
