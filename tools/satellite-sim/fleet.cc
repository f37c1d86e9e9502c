#include "tools/satellite-sim/fleet.h"

#include <chrono>
#include <utility>

#include "tools/satellite-sim/addresses.h"
#include "tools/satellite-sim/profile.h"
#include "tools/satellite-sim/real_machine.h"
#include "tools/satellite-sim/simulated_machine.h"

namespace skyvane::sim {
namespace {

record::Time now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::unique_ptr<Satellite> makeSatellite(const FleetOptions& options, Identity identity) {
  const uint64_t packageChoice = DeriveNumber(options.seed, identity.index, "packages");
  if (options.real) {
    // The real machine id, so the server is the same one a real satellite would enrol.
    if (std::string id = HostMachineId(); !id.empty()) identity.machineId = id;
    auto machine = std::make_unique<RealMachine>(identity);
    return std::make_unique<Satellite>(std::move(identity), std::move(machine), packageChoice,
                                       options.packages);
  }
  Profile profile = DescribeMachine(options.seed, identity);
  if (static_cast<std::size_t>(identity.index) < options.hot) RunHot(profile);
  auto machine = std::make_unique<SimulatedMachine>(identity, std::move(profile), now());
  return std::make_unique<Satellite>(std::move(identity), std::move(machine), packageChoice,
                                     options.packages);
}

}  // namespace

Result<std::unique_ptr<Fleet>> Fleet::Start(const FleetOptions& options) {
  if (options.count == 0) return Fail("the fleet needs at least one satellite");
  if (options.real && options.count != 1) return Fail("--real reports one machine: use --count 1");
  Result<std::vector<std::string>> addresses =
      LoopbackAddresses(options.baseAddress, options.count);
  if (!addresses) return std::unexpected(addresses.error());

  Result<std::unique_ptr<Listener>> listener =
      Listener::Bind(*addresses, {.port = options.port, .workers = options.workers});
  if (!listener) return std::unexpected(listener.error());

  std::unique_ptr<Fleet> fleet(new Fleet());
  fleet->satellites_.reserve(options.count);
  for (std::size_t i = 0; i < options.count; ++i) {
    fleet->satellites_.push_back(makeSatellite(
        options,
        DeriveIdentity(options.seed, static_cast<int>(i), (*addresses)[i], (*listener)->Port())));
  }
  fleet->listener_ = std::move(*listener);
  Status started = fleet->listener_->Start(
      [&list = fleet->satellites_](std::size_t index, std::string_view request) {
        return list[index]->Respond(request, now());
      });
  if (!started) return std::unexpected(started.error());
  return fleet;
}

std::vector<Identity> Fleet::Identities() const {
  std::vector<Identity> identities;
  identities.reserve(satellites_.size());
  for (const auto& satellite : satellites_) identities.push_back(satellite->Id());
  return identities;
}

}  // namespace skyvane::sim
