// Feeds arbitrary bytes to the decoders of the request bodies the management, app, relay and
// satellite APIs accept. The first byte chooses the decoder, the rest is the body. Where the
// handler goes on to parse a decoded field itself (a recurring container's schedule), that
// parse runs too. Every body must decode or give an error, never crash, hang or leak.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/api/app/request_bodies.h"
#include "base/api/relay/request_bodies.h"
#include "base/api/satellite/enrollment.h"
#include "base/api/ui/request_bodies.h"
#include "base/database/models_container.h"
#include "base/database/models_recurring.h"
#include "lib/cron/cron.h"
#include "lib/json/json.h"

namespace {

using namespace skyvane;

template <class T>
void decode(std::string_view body) {
  Result<T> value = json::Decode<T>(body);
  if (!value) (void)value.error().Text();
}

void decodeRecurring(std::string_view body) {
  Result<database::RecurringContainer> container = json::Decode<database::RecurringContainer>(body);
  if (!container) return;
  Result<cron::Schedule> schedule = cron::Parse(container->schedule);
  if (schedule) (void)schedule->Next(std::chrono::system_clock::now());
}

using Decoder = void (*)(std::string_view);

// One entry for each body type, in the order of the first byte.
constexpr Decoder decoders[] = {
    decode<api::ui::BillingDetails>,           // PUT /api/management/server/{id}
    decode<std::string>,                       // POST .../execute
    decode<api::ui::relayClient>,              // PUT .../relay
    decode<database::DatabaseContainerGroup>,  // POST/PUT .../container[/{group}]
    decode<api::ui::ServerRuleUpdate>,         // PUT .../firewall/rules
    decode<api::ui::GlobalRuleUpdate>,         // PUT /api/management/global-firewall
    decode<api::ui::transaction>,              // PUT .../package/transaction
    decodeRecurring,                           // POST/PUT .../container-recurring
    decode<std::vector<std::string>>,          // PUT /api/navari/server/{id}/packages/...
    decode<api::app::Activation>,              // POST /api/navari/login
    decode<api::relay::config>,                // PUT /api/relay/config/change
    decode<api::satellite::enrollment>,        // POST /api/server/enroll
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t which = data[0] % std::size(decoders);
  decoders[which](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
