#pragma once

// Publishing to an ntfy server. Nothing is reported to the caller: failures are logged at
// warning level, below the level that raises alerts, so a failing alert never raises another.

#include <chrono>
#include <string>
#include <string_view>

#include "base/ntfy/options.h"

namespace skyvane::ntfy {

inline constexpr int PriorityMax = 5;

// Immutable after construction, so one client may publish from several threads at once.
class Client {
 public:
  explicit Client(Options options);

  // Sends an alert at the highest priority, unless the environment is exactly "dev".
  void SendFatalErrorNotification(
      std::string_view title, std::string_view message,
      std::chrono::milliseconds timeLimit = std::chrono::milliseconds::max()) const;

  // Publishes one message; an empty title or message and a priority of 0 or below are left out.
  // The exchange ends after the configured time limit, or after `timeLimit` when that is
  // shorter (a caller that is shutting down).
  void SendMessage(std::string_view title, std::string_view message, int priority,
                   std::chrono::milliseconds timeLimit = std::chrono::milliseconds::max()) const;

  bool AlertsSuppressed() const { return options_.environment == "dev"; }

 private:
  Options options_;
  std::string authorization_;
  std::string redactedServer_;  // the server as log lines may show it
};

}  // namespace skyvane::ntfy
