#pragma once

// A notifier that records what it was asked to send, for tests of the code that raises alerts
// and update notices. `failWith` makes every call fail with that error instead.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/navari/notifier.h"

namespace skyvane::testing {

class RecordingNotifier : public navari::Notifier {
 public:
  struct Sent {
    std::string kind;  // "alert", "updates", "updateFailure", "updateSuccess"
    std::string serverId;
    int updateCount = 0;
    std::optional<database::AlertEntry> alert;
  };

  Status NotifyAlert(const database::AlertEntry& alert) override {
    return record("alert", alert.serverId, 0, alert);
  }
  Status NotifyUpdates(const database::Server& server, int updateCount) override {
    return record("updates", server.machineId, updateCount, std::nullopt);
  }
  Status NotifyUpdateFailure(const database::Server& server) override {
    return record("updateFailure", server.machineId, 0, std::nullopt);
  }
  Status NotifyUpdateSuccess(const database::Server& server) override {
    return record("updateSuccess", server.machineId, 0, std::nullopt);
  }

  std::vector<Sent> Messages() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  void FailWith(std::optional<Error> error) {
    std::lock_guard lock(mu_);
    failWith_ = std::move(error);
  }

 private:
  Status record(std::string kind, std::string serverId, int updateCount,
                std::optional<database::AlertEntry> alert) {
    std::lock_guard lock(mu_);
    sent_.push_back(Sent{.kind = std::move(kind),
                         .serverId = std::move(serverId),
                         .updateCount = updateCount,
                         .alert = std::move(alert)});
    if (failWith_) return std::unexpected(*failWith_);
    return {};
  }

  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  std::optional<Error> failWith_;
};

}  // namespace skyvane::testing
