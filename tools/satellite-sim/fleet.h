#pragma once

// A fleet of simulated satellites: identities, machines and listening sockets, ready to enrol.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "tools/satellite-sim/identity.h"
#include "tools/satellite-sim/listener.h"
#include "tools/satellite-sim/satellite.h"

namespace skyvane::sim {

struct FleetOptions {
  std::size_t count = 1;
  std::string baseAddress = "127.0.0.2";
  int port = 7100;  // 0 picks a free port
  std::string seed = "skyvane-sim";
  bool real = false;  // one satellite that reports the machine the simulator runs on
  std::size_t workers = 8;
  std::size_t hot = 1;  // the first `hot` simulated satellites keep raising alerts
  std::size_t packages = PackageSet::DefaultSize;  // packages each satellite lists
};

class Fleet {
 public:
  // Binds every address and starts answering requests.
  static Result<std::unique_ptr<Fleet>> Start(const FleetOptions& options);

  int Port() const { return listener_->Port(); }
  std::vector<Identity> Identities() const;
  std::size_t Size() const { return satellites_.size(); }
  Satellite& At(std::size_t index) { return *satellites_[index]; }
  void Stop() { listener_->Stop(); }

 private:
  Fleet() = default;

  std::vector<std::unique_ptr<Satellite>> satellites_;
  std::unique_ptr<Listener> listener_;  // last: stops before the satellites go away
};

}  // namespace skyvane::sim
