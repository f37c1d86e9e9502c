/*
 * Fetches a satellite's WireGuard configuration from the control plane over HTTP and stores it
 * with Apply. PullWireguardAll runs this over the fleet through PullAll.
 */
#include "tools/satellite-sim/wireguard_pull.h"

#include <fmt/format.h>

#include "lib/http/client.h"
#include "tools/satellite-sim/pull_all.h"

namespace skyvane::sim {

Status PullWireguard(const EnrollOptions& options, Satellite& satellite) {
  // Trailing slashes are stripped so the URL has a single '/' before "api".
  std::string base = options.serverUrl;
  while (base.ends_with('/')) base.pop_back();
  http::ClientRequest request;
  request.url = fmt::format("{}/api/server/{}/wireguard", base, satellite.Id().machineId);
  request.headers = {{"Authorization", "Bearer " + satellite.Id().token}};
  request.timeout = options.requestTimeout;
  // Bodies are limited to 65536 bytes.
  request.max_body_bytes = 64 * 1024;
  auto response = http::Do(request);
  if (!response) return std::unexpected(response.error());
  // A 404 counts as success and leaves the current configuration unchanged.
  if (response->status == 404) return {};  // no relay client now
  if (response->status != 200)
    return Fail(fmt::format("wireguard pull answered {}", response->status));
  // The body is the raw configuration text, not the JSON that Replace decodes.
  return satellite.Wireguard().Apply(std::move(response->body));
}

std::size_t PullWireguardAll(const EnrollOptions& options, Fleet& fleet, std::stop_token stop) {
  return PullAll(options, fleet, stop, "Failed to pull the WireGuard configuration", PullWireguard);
}

}  // namespace skyvane::sim
