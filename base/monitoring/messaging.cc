#include "base/monitoring/messaging.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <optional>

#include "base/database/alerts.h"
#include "base/logging/logging.h"
#include "base/monitoring/thresholds.h"

namespace skyvane::monitoring {
namespace {

void raise(const AlertSink& sink, std::string_view measurement, float value,
           std::string_view serverId, std::string_view severity,
           std::optional<std::string> identifier) {
  // JSON has no form for these, and the phone and the charts could not show them.
  if (!std::isfinite(value)) {
    logging::Warn("Alert without a finite value, not raised",
                  {{"machineId", serverId}, {"measurement", measurement}});
    return;
  }
  database::AlertEntry alert{
      .timestamp =
          std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
      .measurement = std::string(measurement),
      .value = value,
      .serverId = std::string(serverId),
      .severity = std::string(severity),
      .identifier = std::move(identifier),
  };
  // The push goes out also when the row could not be stored.
  (void)database::InsertAlert(sink.db, alert);
  if (Status sent = sink.notifier.NotifyAlert(alert); !sent) {
    logging::Info(fmt::format("Failed to send alert {}", sent.error().Text()));
  }
}

}  // namespace

void ramAlert(const AlertSink& sink, float usage, std::string_view serverId) {
  raise(sink, "ram", usage, serverId, SeverityCritical, std::nullopt);
}

void swapAlert(const AlertSink& sink, float usage, std::string_view serverId) {
  raise(sink, "swap", usage, serverId, SeverityCritical, std::nullopt);
}

void diskAlert(const AlertSink& sink, float usage, std::string_view serverId,
               std::string_view partition, std::string_view severity) {
  raise(sink, "disk", usage, serverId, severity, std::string(partition));
}

void blockDeviceAlert(const AlertSink& sink, float temperature, std::string_view serverId,
                      std::string_view device, std::string_view severity) {
  raise(sink, "block_device", temperature, serverId, severity, std::string(device));
}

void CpuAlert(const AlertSink& sink, float usage, std::string_view serverId,
              std::string_view severity) {
  raise(sink, "cpu", usage, serverId, severity, std::nullopt);
}

}  // namespace skyvane::monitoring
