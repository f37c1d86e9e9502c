#include "base/logging/alert.h"

#include <fmt/format.h>

#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

#include "base/logging/text_format.h"

namespace skyvane::logging {
namespace {

std::string alertTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::string FormatAlert(const Record& record) {
  std::string text =
      fmt::format("Time: {}\nMessage: {}\nSource: {}@{}:{}", alertTime(record.time), record.message,
                  record.where.function_name(), record.where.file_name(), record.where.line());
  for (const Attr& attr : record.attrs) {
    text += fmt::format(" - {}={}", attr.key, ValueText(attr.value));
  }
  return text;
}

void NotifyFatal(Record record, const AlertSender& send) {
  try {
    std::thread([record = std::move(record), send] {
      try {
        send(AlertTitle, FormatAlert(record));
      } catch (const std::exception& e) {
        Warn("Failed to send notification", {{"error", e.what()}});
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: the alert is lost, but the logging call must not fail.
    Warn("Failed to send notification", {{"error", e.what()}});
  }
}

}  // namespace skyvane::logging
