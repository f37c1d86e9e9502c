#include "base/protocol/stream_watch.h"

#include <fmt/format.h>

#include <functional>

namespace skyvane::protocol {
namespace {

std::string seconds(std::chrono::milliseconds d) {
  return fmt::format("{:g}s", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

StreamWatch::StreamWatch(std::chrono::milliseconds idle, std::chrono::milliseconds total,
                         std::stop_token outer)
    : idle_(idle),
      total_(total),
      end_(Clock::now() + total),
      lastActivity_(Clock::now()),
      outer_(std::move(outer), std::function<void()>([this] { source_.request_stop(); })),
      watcher_([this](std::stop_token stop) { watch(stop); }) {}

StreamWatch::~StreamWatch() {
  watcher_.request_stop();
  watcher_.join();
}

void StreamWatch::Activity() {
  std::lock_guard lock(mu_);
  lastActivity_ = Clock::now();
}

void StreamWatch::Fail(Error why) {
  {
    std::lock_guard lock(mu_);
    if (source_.stop_requested()) return;
    reason_ = std::move(why);
  }
  source_.request_stop();
}

std::optional<Error> StreamWatch::Reason() const {
  std::lock_guard lock(mu_);
  return reason_;
}

void StreamWatch::watch(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested() && !source_.stop_requested()) {
    const Clock::time_point now = Clock::now();
    if (now >= end_) {
      reason_ = Error(ErrorKind::TimedOut,
                      fmt::format("operation did not end within {}", seconds(total_)));
      break;
    }
    if (now >= lastActivity_ + idle_) {
      reason_ = Error(ErrorKind::TimedOut,
                      fmt::format("satellite sent no log line for {}", seconds(idle_)));
      break;
    }
    changed_.wait_until(lock, stop, std::min(end_, lastActivity_ + idle_), [] { return false; });
  }
  const bool hit = reason_.has_value() && !source_.stop_requested();
  lock.unlock();
  if (hit) source_.request_stop();
}

}  // namespace skyvane::protocol
