#pragma once

#include <string>

#include "base/logging/logging.h"
#include "base/logging/record.h"

namespace skyvane::logging {

inline constexpr char AlertTitle[] = "Severe failure";

// "Time: <local time>\nMessage: <msg>\nSource: <function>@<file>:<line>", then
// " - key=value" for each attribute in order.
std::string FormatAlert(const Record& record);

// Starts a detached task that sends the alert of the record; returns at once.
void NotifyFatal(Record record, const AlertSender& send);

}  // namespace skyvane::logging
