#pragma once

// The process's logger: key=value lines on standard output and an ntfy alert for every error
// record. Libraries and their tests link skyvane_logging alone; the process links
// skyvane_logging_setup, which brings the ntfy client.

#include <memory>

#include "base/config/config.h"
#include "base/logging/alert_worker.h"
#include "base/logging/logging.h"
#include "base/ntfy/options.h"

namespace skyvane::logging {

// Parsed once at start by the process's configuration.
struct Settings {
  Level level = Level::Info;  // LOG_LEVEL, through LevelFromSetting
  ntfy::Options ntfy;         // NTFY_SERVER, NTFY_USER, NTFY_PASSWORD, NTFY_TOPIC, ENV
  AlertOptions alerts;
};

// The logging settings of a configuration.
Settings SettingsFrom(const config::Config& config);

// Installs the process-wide logger and returns its alert worker. The logger keeps a reference,
// so alerts flow for as long as it is installed; the application holds the worker and stops it
// last in its shutdown, after everything that may log an error has ended.
std::shared_ptr<AlertWorker> SetupLogging(const Settings& settings);

}  // namespace skyvane::logging
