#include "base/api/ui/handlers.h"

namespace skyvane::api::ui {

// Relay.
void updateRelayClient(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getRelayClients(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getAvailableRelayClients(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

}  // namespace skyvane::api::ui
