#include "tools/satellite-sim/firewall_pull.h"

#include <fmt/format.h>

#include "lib/http/client.h"
#include "lib/json/json.h"
#include "tools/satellite-sim/pull_all.h"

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
  return PullAll(options, fleet, stop, "Failed to pull firewall rules", PullFirewall);
}

}  // namespace skyvane::sim
