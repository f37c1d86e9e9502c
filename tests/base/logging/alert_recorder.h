#pragma once

// An alert sender for tests: records every post, and can stand for an alert server that does
// not answer, with or without a time limit of its own.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logging/alert_worker.h"

namespace skyvane::logging {

struct PostedAlert {
  std::string title;
  std::string text;
  std::chrono::milliseconds timeLimit;
};

class AlertRecorder {
 public:
  AlertSender Sender() {
    return [this](const std::string& title, const std::string& text,
                  std::chrono::milliseconds timeLimit) {
      std::unique_lock lock(mu_);
      alerts_.push_back({title, text, timeLimit});
      changed_.notify_all();
      if (!ownLimit_) {
        changed_.wait(lock, [&] { return !held_; });
      } else {
        changed_.wait_for(lock, std::min(*ownLimit_, timeLimit), [&] { return !held_; });
      }
    };
  }

  // Later posts wait until Release, or at most `limit` (or their time limit, when shorter).
  void Hold(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    std::lock_guard lock(mu_);
    held_ = true;
    ownLimit_ = limit;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }

  // Every post begun so far, once at least `count` have begun (waiting at most 30 s).
  std::vector<PostedAlert> WaitFor(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return alerts_.size() >= count; });
    return alerts_;
  }
  std::vector<PostedAlert> Alerts() { return WaitFor(0); }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<PostedAlert> alerts_;
  bool held_ = false;
  std::optional<std::chrono::milliseconds> ownLimit_;
};

}  // namespace skyvane::logging
