#include "base/logging/setup.h"

#include "base/ntfy/notify.h"

namespace skyvane::logging {

std::shared_ptr<AlertWorker> SetupLogging(const Settings& settings) {
  auto client = std::make_shared<const ntfy::Client>(settings.ntfy);
  auto alerts = std::make_shared<AlertWorker>(
      settings.alerts, [client](const std::string& title, const std::string& text,
                                std::chrono::milliseconds timeLimit) {
        client->SendFatalErrorNotification(title, text, timeLimit);
      });
  SetupLogging(Options{.level = settings.level, .out = nullptr, .alerts = alerts});
  return alerts;
}

}  // namespace skyvane::logging
