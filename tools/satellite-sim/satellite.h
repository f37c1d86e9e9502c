#pragma once

// One simulated satellite: its identity, the machine it reports and its package manager, and
// the answer it gives to each protocol request.

#include <memory>
#include <string>
#include <string_view>

#include "lib/record/record.h"
#include "tools/satellite-sim/containers.h"
#include "tools/satellite-sim/firewall.h"
#include "tools/satellite-sim/identity.h"
#include "tools/satellite-sim/listener.h"
#include "tools/satellite-sim/machine.h"
#include "tools/satellite-sim/packages.h"
#include "tools/satellite-sim/units.h"
#include "tools/satellite-sim/wire.h"
#include "tools/satellite-sim/wireguard.h"

namespace skyvane::sim {

class Satellite {
 public:
  Satellite(Identity identity, std::unique_ptr<Machine> machine, uint64_t packageChoice,
            std::size_t packageCount = PackageSet::DefaultSize);

  const Identity& Id() const { return identity_; }
  sim::Firewall& Firewall() { return firewall_; }
  sim::Wireguard& Wireguard() { return wireguard_; }

  // The full answer to the bytes of one request, as written back on the connection. A request
  // without the right token is refused with 401 and changes nothing.
  Reply Answer(std::string_view raw, record::Time now);

  // Like Answer, but a live journal or container log request is answered with a stream that goes
  // on until the control plane hangs up.
  sim::Answer Respond(std::string_view raw, record::Time now);

 private:
  Reply answer(const IncomingRequest& request, record::Time now);
  Reply packageOperation(const IncomingRequest& request, record::Time now);
  std::string unitRequest(const IncomingRequest& request, record::Time now);
  sim::Answer liveJournal(std::string unit);
  sim::Answer liveContainerLog(std::string group, std::string container);
  std::string firewallOperation(const IncomingRequest& request);
  std::string wireguardOperation(const IncomingRequest& request);

  const Identity identity_;
  std::unique_ptr<Machine> machine_;
  PackageSet packages_;
  UnitSet units_;
  ContainerGroups containers_;
  sim::Firewall firewall_;
  sim::Wireguard wireguard_;
};

}  // namespace skyvane::sim
