#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace skyvane::sync {

// An unbuffered channel: Send waits until a receiver has taken the value (a rendezvous).
// Close wakes every waiter; values sent after Close are refused, Receive drains nothing more
// and answers nullopt. Sender and receiver may pass a stop token to give up waiting.
template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Answers false when the channel was closed (or the stop token fired) before a receiver took
  // the value.
  bool Send(T value, std::stop_token stop = {}) {
    // The callback is registered before the lock is taken and outlives it: a callback that runs
    // at once (token already stopped) or concurrently must be able to take the lock itself.
    std::stop_callback wake(stop, [this] { notifyAll(); });
    std::unique_lock lock(mu_);
    // One sender at a time occupies the slot.
    cv_.wait(lock, [&] { return closed_ || !slot_ || stop.stop_requested(); });
    if (closed_ || stop.stop_requested()) return false;
    slot_.emplace(std::move(value));
    const unsigned long ticket = ++sent_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= ticket || closed_ || stop.stop_requested(); });
    if (taken_ >= ticket) return true;
    // Nobody took it: withdraw the value.
    slot_.reset();
    --sent_;
    cv_.notify_all();
    return false;
  }

  // Waits for a value; nullopt once the channel is closed (or the stop token fired).
  std::optional<T> Receive(std::stop_token stop = {}) {
    std::stop_callback wake(stop, [this] { notifyAll(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value() || closed_ || stop.stop_requested(); });
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return value;
  }

  // Like Receive, but also gives up at deadline. Closed() tells a closed channel from a wait
  // that timed out; both answer nullopt.
  template <class Clock, class Duration>
  std::optional<T> ReceiveUntil(std::chrono::time_point<Clock, Duration> deadline,
                                std::stop_token stop = {}) {
    std::stop_callback wake(stop, [this] { notifyAll(); });
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline,
                   [&] { return slot_.has_value() || closed_ || stop.stop_requested(); });
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return value;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  void notifyAll() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  unsigned long sent_ = 0;
  unsigned long taken_ = 0;
  bool closed_ = false;
};

}  // namespace skyvane::sync
