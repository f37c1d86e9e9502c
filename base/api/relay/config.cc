#include "base/api/relay/config.h"

#include <cstdint>
#include <optional>

#include "base/api/relay/request_bodies.h"
#include "base/background/relay_push.h"
#include "base/background/tasks.h"
#include "base/logging/logging.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::relay {

void updateRelayConfig(const base::Deps& deps, http::Request& r, http::ResponseWriter& w) {
  auto report = json::Decode<config>(r.body);
  if (!report) {
    w.WriteHeader(http::StatusInternalServerError);
    return;
  }
  w.WriteHeader(http::StatusAccepted);
  deps.tasks.Start([&push = deps.relay, report = *report](std::stop_token) {
    if (auto queued = push.ReconfigureRelay(report.relayServerId, report.relayClientId); !queued) {
      logging::Error("Failed to update relay config", {{"error", queued.error()}});
    }
  });
}

}  // namespace skyvane::api::relay
