#include "base/metrics/route_groups.h"

#include <array>
#include <string_view>
#include <utility>

namespace skyvane::base {
namespace {

enum Group : std::size_t {
  Management,
  Streaming,
  App,
  Satellite,
  Relay,
  Static,
  Health,
  Metrics,
  Console,
};

constexpr std::array<std::string_view, 9> names{
    "management", "streaming", "app",     "satellite", "relay",
    "static",     "health",    "metrics", "console",
};

// A prefix that ends in '/' covers everything below it; one that does not is a whole segment:
// "/api/server" covers "/api/server" and "/api/server/...", not "/api/serverless".
constexpr std::pair<std::string_view, Group> prefixes[] = {
    {"/api/management", Management},
    {"/api/analytics", Management},
    {"/api/settings", Management},
    {"/api/relay/client", Management},
    {"/api/streaming", Streaming},
    {"/api/navari", App},
    {"/api/server", Satellite},
    {"/api/relay", Relay},
    {"/static/", Static},
    {"/healthz", Health},
    {"/readyz", Health},
    {"/metrics", Metrics},
};

bool under(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  if (prefix.ends_with('/') || path.size() == prefix.size()) return true;
  return path[prefix.size()] == '/';
}

}  // namespace

std::vector<std::string> RouteGroups() { return {names.begin(), names.end()}; }

std::size_t RouteGroupOf(const http::Request& request) {
  for (const auto& [prefix, group] : prefixes) {
    if (under(request.path, prefix)) return group;
  }
  return Console;
}

}  // namespace skyvane::base
