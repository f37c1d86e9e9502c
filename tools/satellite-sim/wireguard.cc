/*
 * Holds a simulated server's WireGuard configuration text behind a mutex. Replace decodes a pushed
 * JSON payload and hands its configuration to Apply, which the pull also calls. Apply keeps the
 * text only when it contains "[Interface]". Address extracts the Address value from the stored
 * text with valueOf.
 */
#include "tools/satellite-sim/wireguard.h"

#include <algorithm>

#include "lib/json/json.h"

namespace skyvane::sim {
namespace {

struct WireguardUpdate {
  std::string configuration;
};
SKYVANE_RECORD(WireguardUpdate,
               SKYVANE_FIELD(WireguardUpdate, configuration, "-", "configuration"));

// The value of the first "Key = value" line of that key.
std::string valueOf(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a line feed ends at text.size(), and at then moves past the end, which
    // stops the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key)) {
      line.remove_prefix(key.size());
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos &&
          line.substr(0, eq).find_first_not_of(' ') == std::string_view::npos) {
        line.remove_prefix(eq + 1);
        const std::size_t first = line.find_first_not_of(' ');
        return first == std::string_view::npos ? "" : std::string(line.substr(first));
      }
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

Status Wireguard::Replace(std::string_view payload) {
  auto update = json::Decode<WireguardUpdate>(payload);
  if (!update) return std::unexpected(update.error());
  return Apply(std::move(update->configuration));
}

Status Wireguard::Apply(std::string configuration) {
  // The check runs before the lock, and a rejected text leaves the previous configuration in
  // place.
  if (configuration.find("[Interface]") == std::string::npos) {
    return Fail(ErrorKind::InvalidInput, "not a WireGuard configuration");
  }
  std::lock_guard lock(mu_);
  configuration_ = std::move(configuration);
  return {};
}

std::optional<std::string> Wireguard::Configuration() const {
  std::lock_guard lock(mu_);
  return configuration_;
}

std::string Wireguard::Address() const {
  std::lock_guard lock(mu_);
  return configuration_ ? valueOf(*configuration_, "Address") : "";
}

}  // namespace skyvane::sim
