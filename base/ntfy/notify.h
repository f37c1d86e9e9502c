#pragma once

// Publishing to an ntfy server, configured by NTFY_SERVER, NTFY_USER, NTFY_PASSWORD and
// NTFY_TOPIC, read for every message. Nothing is reported to the caller: failures are logged at
// warning level, below the level that raises alerts.

#include <chrono>
#include <string_view>

namespace skyvane::ntfy {

inline constexpr int PriorityMax = 5;
inline constexpr std::chrono::milliseconds SendTimeout = std::chrono::seconds(60);

// Sends an alert at the highest priority, unless ENV is exactly "dev".
void SendFatalErrorNotification(std::string_view title, std::string_view message);

// Publishes one message; an empty title or message and a priority of 0 or below are left out.
// The time limit covers the whole exchange.
void SendMessage(std::string_view title, std::string_view message, int priority,
                 std::chrono::milliseconds timeout = SendTimeout);

}  // namespace skyvane::ntfy
