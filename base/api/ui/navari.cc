// The pairing stream: the console opens it, shows the activation address as a QR code, and
// learns from it when the phone has activated the pairing.

#include "base/database/navari.h"

#include <chrono>
#include <string>

#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/logging/logging.h"
#include "lib/http/event_stream.h"

namespace skyvane::api::ui {
namespace {

// A dialog left open does not hold its subscription for hours; the console opens a new stream
// when the operator tries again.
constexpr auto pairingWaitLimit = std::chrono::minutes(10);

constexpr const char* listenFailed = "Failed to listen skyvane_navari_registration";
constexpr const char* sendFailed = "Failed to send authentication url";

}  // namespace

void generateAuthenticationUrl(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto token = database::CreateNavariToken(d.db);
  if (!token) {
    logging::Error("Failed to create authentication url", {{"error", token.error()}});
    return common::WriteStoreError(w, "Failed to create authentication url", token.error());
  }
  const std::string url = "https://" + r.Header("Host") + "/api/navari/login?token=" + *token;

  // Listening before the address is shown: the phone cannot activate a pairing it has not seen.
  auto subscription = d.listener.Subscribe(database::PairingChannel(*token), r.stop);
  if (!subscription && subscription.error().Is(ErrorKind::Cancelled)) return;  // browser gone
  if (!subscription) {
    logging::Error(listenFailed, {{"error", subscription.error()}});
    return common::WriteStoreError(w, listenFailed, subscription.error());
  }

  http::EventStream stream(w);
  if (!stream.Send(url)) {
    logging::Warn(sendFailed);
    return;
  }
  auto deviceName = subscription->Wait(r.stop, pairingWaitLimit);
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
