#include "base/api/ui/journal_relay.h"

#include <optional>

#include "base/logging/logging.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {

void RelayJournal(http::EventStream& events, sync::Channel<protocol::JournalEntry>& entries,
                  std::chrono::milliseconds keepAlive) {
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + keepAlive;
    std::optional<protocol::JournalEntry> entry = entries.ReceiveUntil(deadline);
    if (!entry && entries.Closed()) return;
    if (!entry) {
      if (!events.Comment("keep-alive")) return;
      continue;
    }
    // Encoding cannot fail: invalid UTF-8 in a message is replaced, not refused.
    if (!events.Send(json::Encode(*entry))) {
      logging::Error("Failed to send journal entry", {{"error", Error("connection closed")}});
      return;
    }
  }
}

}  // namespace skyvane::api::ui
