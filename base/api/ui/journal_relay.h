#pragma once

// Relays a live journal to the browser as server-sent events, one entry per event.

#include <chrono>

#include "base/protocol/systemctl.h"
#include "lib/http/event_stream.h"
#include "lib/sync/channel.h"

namespace skyvane::api::ui {

// How long a live journal may stay silent before a comment line goes out. Proxies cut idle
// connections after 60 s by default (nginx's proxy_read_timeout, AWS load balancers) and
// Cloudflare after 100 s; 15 s stays well inside them and costs a few bytes per quiet minute.
inline constexpr std::chrono::milliseconds JournalKeepAlivePeriod = std::chrono::seconds(15);

// Sends each entry as it arrives, and a keep-alive comment whenever keepAlive passed without
// one. Returns when entries is closed, or when a write fails (the browser is gone; the failure
// is logged and nothing sent later could arrive).
void RelayJournal(http::EventStream& events, sync::Channel<protocol::JournalEntry>& entries,
                  std::chrono::milliseconds keepAlive = JournalKeepAlivePeriod);

}  // namespace skyvane::api::ui
