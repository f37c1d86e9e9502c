#include "lib/http/connection_table.h"

#include <sys/socket.h>

#include <algorithm>
#include <system_error>

namespace skyvane::http {

ConnectionSlot::ConnectionSlot(int fd, std::string client, Clock::time_point admitted)
    : state_(idleMark(admitted)), fd_(fd), client_(std::move(client)), admitted_(admitted) {}

std::int64_t ConnectionSlot::idleMark(Clock::time_point since) {
  return std::max<std::int64_t>(1, since.time_since_epoch().count());
}

bool ConnectionSlot::MarkIdle() {
  std::int64_t expected = kBusy;
  return state_.compare_exchange_strong(expected, idleMark(Clock::now()));
}

bool ConnectionSlot::MarkBusy() {
  std::int64_t current = state_.load();
  while (current != kEnding) {
    if (state_.compare_exchange_weak(current, kBusy)) return true;
  }
  return false;
}

bool ConnectionSlot::endIfIdle(std::int64_t idle_since) {
  return idle_since > 0 && state_.compare_exchange_strong(idle_since, kEnding);
}

ConnectionTable::ConnectionTable(ConnectionCaps caps) : caps_(caps) {}

ConnectionTable::~ConnectionTable() { JoinFinished(); }

ConnectionSlot* ConnectionTable::Admit(int fd, std::string client) {
  std::lock_guard lock(mu_);
  if (closed_) return nullptr;
  auto known = per_client_.find(client);
  if (known != per_client_.end() && known->second >= caps_.per_client && !evictIdlest(&client)) {
    return nullptr;
  }
  // An eviction for the client's own cap has already made room in the total.
  if (counted_ >= caps_.total && !evictIdlest(nullptr)) return nullptr;

  auto& slot = slots_.emplace_back(fd, client, ConnectionSlot::Clock::now());
  slot.self_ = std::prev(slots_.end());
  ++per_client_[std::move(client)];
  ++counted_;
  return &slot;
}

bool ConnectionTable::Start(ConnectionSlot& slot, const Starter& start) {
  std::lock_guard lock(mu_);
  try {
    // Under the lock, so that a thread that ends at once finds its handle stored when it removes
    // itself.
    slot.thread_ = start(slot);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ConnectionTable::Remove(ConnectionSlot& slot) {
  std::lock_guard lock(mu_);
  uncount(slot);
  if (slot.thread_.joinable()) finished_.push_back(std::move(slot.thread_));
  slots_.erase(slot.self_);
  if (slots_.empty()) emptied_.notify_all();
}

bool ConnectionTable::EvictIdlest() {
  std::lock_guard lock(mu_);
  return evictIdlest(nullptr);
}

bool ConnectionTable::evictIdlest(const std::string* client) {
  for (;;) {
    ConnectionSlot* idlest = nullptr;
    std::int64_t since = 0;
    for (auto& slot : slots_) {
      if (!slot.counted_ || (client && slot.client_ != *client)) continue;
      std::int64_t state = slot.state_.load();
      if (state > 0 && (!idlest || state < since)) {
        idlest = &slot;
        since = state;
      }
    }
    if (!idlest) return false;
    // The connection may have begun a request since the scan; then look again.
    if (!idlest->endIfIdle(since)) continue;
    uncount(*idlest);
    // Whoever waits on the socket (its thread, or the lobby) wakes and removes it; the count is
    // freed already.
    ::shutdown(idlest->fd_, SHUT_RDWR);
    return true;
  }
}

void ConnectionTable::uncount(ConnectionSlot& slot) {
  if (!slot.counted_) return;
  slot.counted_ = false;
  --counted_;
  auto it = per_client_.find(slot.client_);
  if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
}

void ConnectionTable::EndIdle() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& slot : slots_) {
    // A busy connection finds the mark when its request is done and ends then.
    if (slot.state_.exchange(ConnectionSlot::kEnding) > 0) ::shutdown(slot.fd_, SHUT_RDWR);
  }
}

void ConnectionTable::CloseAll() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& slot : slots_) {
    slot.state_.store(ConnectionSlot::kEnding);
    ::shutdown(slot.fd_, SHUT_RDWR);
  }
}

bool ConnectionTable::WaitEmpty(ConnectionSlot::Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return emptied_.wait_until(lock, deadline, [this] { return slots_.empty(); });
}

void ConnectionTable::WaitEmpty() {
  std::unique_lock lock(mu_);
  emptied_.wait(lock, [this] { return slots_.empty(); });
}

void ConnectionTable::JoinFinished() {
  std::lock_guard joining(join_mu_);
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    finished.swap(finished_);
  }
  // A finished thread has only its last statements left to run.
  for (auto& thread : finished) thread.join();
}

}  // namespace skyvane::http
