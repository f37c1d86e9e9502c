#pragma once

// The WireGuard interface of a simulated server: the configuration of its relay client, which
// the control plane pushes (WIREGUARD UPDATE) and the satellite pulls after enrolment. The text
// holds the client's private key, so nothing here writes it anywhere. The pull is in
// wireguard_pull.h.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::sim {

class Wireguard {
 public:
  // WIREGUARD UPDATE: the payload {"configuration": "<wg-quick text>"} replaces the current
  // configuration. A payload without a configuration with an [Interface] changes nothing.
  Status Replace(std::string_view payload);
  // A pulled configuration text.
  Status Apply(std::string configuration);

  std::optional<std::string> Configuration() const;
  // The interface's "Address = " value, empty without a configuration.
  std::string Address() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> configuration_;
};

}  // namespace skyvane::sim
