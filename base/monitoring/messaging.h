#pragma once

// The alert writers: each stores one alert and pushes it to the paired phones. A failed insert
// does not stop the push; a failed push is logged at info level and costs nothing else.

#include <string>
#include <string_view>

#include "base/database/mapper.h"
#include "base/database/models_metrics.h"
#include "base/navari/notifier.h"

namespace skyvane::monitoring {

// Where alerts go; both outlive every check that raises one.
struct AlertSink {
  database::DbMap& db;
  navari::Notifier& notifier;
};

// `usage` and `temperature` are what the alert stores: percent for memory, swap, disk and CPU,
// degrees Celsius for block devices.
void ramAlert(const AlertSink& sink, float usage, std::string_view serverId);
void swapAlert(const AlertSink& sink, float usage, std::string_view serverId);
void diskAlert(const AlertSink& sink, float usage, std::string_view serverId,
               std::string_view partition, std::string_view severity);
void blockDeviceAlert(const AlertSink& sink, float temperature, std::string_view serverId,
                      std::string_view device, std::string_view severity);
void CpuAlert(const AlertSink& sink, float usage, std::string_view serverId,
              std::string_view severity);

}  // namespace skyvane::monitoring
