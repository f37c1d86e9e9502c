/*
 * Connects the configuration to the process logger. SettingsFrom copies the log level and the ntfy
 * fields. SetupLogging builds an ntfy client and an alert worker that posts through it, then
 * installs the handler with that worker.
 */
#include "base/logging/setup.h"

#include "base/ntfy/notify.h"

namespace skyvane::logging {

Settings SettingsFrom(const config::Config& config) {
  Settings settings;
  settings.level = LevelFromSetting(config.logLevel);
  settings.ntfy = ntfy::Options{.server = config.ntfy.server,
                                .user = config.ntfy.user,
                                .password = config.ntfy.password,
                                .topic = config.ntfy.topic,
                                .environment = config.env,
                                .caFile = config.sslCertFile};
  return settings;
}

std::shared_ptr<AlertWorker> SetupLogging(const Settings& settings) {
  // The sender lambda captures this pointer, so the client lives as long as the worker holds the
  // lambda.
  auto client = std::make_shared<const ntfy::Client>(settings.ntfy);
  auto alerts = std::make_shared<AlertWorker>(
      settings.alerts, [client](const std::string& title, const std::string& text,
                                std::chrono::milliseconds timeLimit) {
        client->SendFatalErrorNotification(title, text, timeLimit);
      });
  // A null out selects standard output. The installed logger holds one reference to the worker and
  // the returned pointer another, which the caller uses to Stop it at shutdown.
  SetupLogging(Options{.level = settings.level, .out = nullptr, .alerts = alerts});
  return alerts;
}

}  // namespace skyvane::logging
