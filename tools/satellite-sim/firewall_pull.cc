#include "tools/satellite-sim/firewall_pull.h"

#include <fmt/format.h>

#include <atomic>

#include "base/logging/logging.h"
#include "lib/http/client.h"
#include "lib/json/json.h"
#include "lib/sync/task_pool.h"

namespace skyvane::sim {

Status PullFirewall(const EnrollOptions& options, Satellite& satellite) {
  std::string base = options.serverUrl;
  while (base.ends_with('/')) base.pop_back();
  http::ClientRequest request;
  request.url = fmt::format("{}/api/server/{}/firewall", base, satellite.Id().machineId);
  request.headers = {{"Authorization", "Bearer " + satellite.Id().token}};
  request.timeout = options.requestTimeout;
  request.max_body_bytes = std::size_t{16} << 20;  // a rule list of a large fleet
  auto response = http::Do(request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return Fail(fmt::format("firewall pull answered {}", response->status));
  }
  auto configuration = json::Decode<api::satellite::FirewallConfiguration>(response->body);
  if (!configuration) return std::unexpected(configuration.error());
  satellite.Firewall().Apply(*configuration);
  return {};
}

std::size_t PullFirewallAll(const EnrollOptions& options, Fleet& fleet, std::stop_token stop) {
  std::atomic<std::size_t> pulled{0};
  sync::TaskPool pool(options.concurrency, options.concurrency * 4);
  for (std::size_t i = 0; i < fleet.Size(); ++i) {
    pool.Submit([&, i] {
      if (stop.stop_requested()) return;
      Satellite& satellite = fleet.At(i);
      if (auto done = PullFirewall(options, satellite); !done) {
        logging::Warn("Failed to pull firewall rules",
                      {{"server", satellite.Id().hostname}, {"error", done.error()}});
        return;
      }
      ++pulled;
    });
  }
  pool.Wait();
  return pulled.load();
}

}  // namespace skyvane::sim
