// The output of one container of a group: a snapshot, and live as server-sent events.

#include "base/protocol/container_logs.h"

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/logging/logging.h"
#include "base/metrics/process_metrics.h"
#include "lib/http/event_stream.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

// Sends each entry as it arrives until the stream closes. A failed write means the browser is
// gone and nothing sent later could arrive, so it is logged once and the relay ends; the
// stream's owner then stops the satellite request.
void relayContainerLog(http::EventStream& events,
                       sync::Channel<protocol::DockerLogEntry>& entries) {
  while (std::optional<protocol::DockerLogEntry> entry = entries.Receive()) {
    // Encoding cannot fail: invalid UTF-8 in a message is replaced, not refused.
    if (!events.Send(json::Encode(*entry))) {
      logging::Error("Failed to send docker log entry", {{"error", Error("connection closed")}});
      return;
    }
  }
}

}  // namespace

void getContainerLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to fetch logs";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  auto entries = protocol::GetContainerLogs(d.db, *server, r.Var("group"), r.Var("container"),
                                            d.satellite, r.stop);
  if (!entries) {
    return common::WriteError(w, http::StatusInternalServerError, failure, entries.error());
  }
  common::WriteJson(w, json::EncodeLine(*entries));
}

// Lives as long as the browser keeps the connection and the satellite keeps streaming; either
// end closes the other (see EntryStream). A satellite that cannot be reached gives an empty
// stream.
void streamContainerLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  const metrics::GaugeHold open(d.metrics.Streams().containerLogs);
  http::EventStream events(w);
  auto live = protocol::StreamContainerLogs(*server, r.Var("group"), r.Var("container"),
                                            d.satellite, r.stop);
  relayContainerLog(events, live->Entries());
  live->Stop();        // the browser may be gone while the satellite still streams
  (void)live->Wait();  // the reader logged any failure
}

}  // namespace skyvane::api::ui
