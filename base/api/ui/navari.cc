// The pairing stream: the console opens it, shows the activation address as a QR code, and
// learns from it when the phone has activated the pairing.

#include "base/database/navari.h"

#include <string>
#include <utility>

#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/logging/logging.h"
#include "base/metrics/process_metrics.h"
#include "lib/http/event_stream.h"

namespace skyvane::api::ui {
namespace {

constexpr const char* listenFailed = "Failed to listen skyvane_navari_registration";
constexpr const char* sendFailed = "Failed to send authentication url";

// The pending row lives as long as its stream: however the stream ends (the phone activated, the
// browser left, the wait limit passed, the server shuts down), a pairing token seen later cannot
// be activated. An activated row no longer holds the pairing token and stays.
class PendingPairing {
 public:
  PendingPairing(database::DbMap& db, std::string token) : db_(db), token_(std::move(token)) {}
  PendingPairing(const PendingPairing&) = delete;
  PendingPairing& operator=(const PendingPairing&) = delete;
  ~PendingPairing() {
    // Should this fail, activation still refuses the row once the wait limit has passed.
    if (auto removed = database::DeletePendingNavariToken(db_, token_); !removed) {
      logging::Warn("Failed to remove pending pairing", {{"error", removed.error()}});
    }
  }

 private:
  database::DbMap& db_;
  const std::string token_;
};

}  // namespace

void generateAuthenticationUrl(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto token = database::CreateNavariToken(d.db);
  if (!token) {
    logging::Error("Failed to create authentication url", {{"error", token.error()}});
    return common::WriteStoreError(w, "Failed to create authentication url", token.error());
  }
  const PendingPairing pending(d.db, *token);
  const std::string url = "https://" + r.Header("Host") + "/api/navari/login?token=" + *token;

  // Listening before the address is shown: the phone cannot activate a pairing it has not seen.
  auto subscription = d.listener.Subscribe(database::PairingChannel(*token), r.stop);
  if (!subscription && subscription.error().Is(ErrorKind::Cancelled)) return;  // browser gone
  if (!subscription) {
    logging::Error(listenFailed, {{"error", subscription.error()}});
    return common::WriteStoreError(w, listenFailed, subscription.error());
  }

  const metrics::GaugeHold open(d.metrics.Streams().pairing);
  http::EventStream stream(w);
  if (!stream.Send(url)) {
    logging::Warn(sendFailed);
    return;
  }
  auto deviceName = subscription->Wait(r.stop, database::PairingWaitLimit);
  if (!deviceName) {
    logging::Error("Failed to wait for skyvane_navari_registration",
                   {{"error", deviceName.error()}});
    return;
  }
  // The browser went away, the server shuts down, or nobody activated in time.
  if (!*deviceName) return;
  if (!stream.Send(**deviceName)) logging::Warn(sendFailed);
}

}  // namespace skyvane::api::ui
