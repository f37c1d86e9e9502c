// satellite-sim: simulated satellites for demos and load tests.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "base/logging/logging.h"
#include "lib/env/env.h"
#include "lib/json/json.h"
#include "tools/satellite-sim/containers.h"
#include "tools/satellite-sim/enroller.h"
#include "tools/satellite-sim/firewall_pull.h"
#include "tools/satellite-sim/fleet.h"
#include "tools/satellite-sim/options.h"
#include "tools/satellite-sim/wireguard_pull.h"

namespace {

using namespace skyvane;

// Every satellite holds a listening socket; raise the descriptor limit as far as allowed.
void raiseDescriptorLimit(std::size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
  setrlimit(RLIMIT_NOFILE, &limit);
}

int waitForSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  int received = 0;
  sigwait(&signals, &received);
  return received;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only waitForSignal receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  logging::Options logOptions;
  logOptions.level = logging::LevelFromSetting(env::Get("LOG_LEVEL"));
  logging::SetupLogging(logOptions);
  Result<sim::Options> options =
      sim::ParseOptions(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "satellite-sim: %s\n\n%s", options.error().Text().c_str(), sim::Usage);
    return 2;
  }
  if (options->help) {
    std::fputs(sim::Usage, stdout);
    return 0;
  }
  if (options->printContainerGroups) {
    std::puts(json::Encode(sim::ContainerGroups::Seeds()).c_str());
    return 0;
  }

  raiseDescriptorLimit(options->fleet.count + 1024);
  Result<std::unique_ptr<sim::Fleet>> fleet = sim::Fleet::Start(options->fleet);
  if (!fleet) {
    logging::Error("Failed to start satellites", {{"error", fleet.error()}});
    return 1;
  }
  const std::vector<sim::Identity> identities = (*fleet)->Identities();
  logging::Info("Satellites listening", {{"count", identities.size()},
                                         {"first", identities.front().address},
                                         {"last", identities.back().address},
                                         {"port", (*fleet)->Port()}});

  std::jthread enrolment;
  if (!options->skipEnroll) {
    enrolment = std::jthread([&](std::stop_token stop) {
      const sim::EnrollSummary summary = sim::EnrollAll(options->enroll, identities, stop);
      logging::Info("Enrolled servers", {{"enrolled", summary.enrolled},
                                         {"already_enrolled", summary.alreadyEnrolled},
                                         {"failed", summary.failed}});
      // As a satellite does once it belongs to the fleet: fetch its firewall configuration.
      const std::size_t pulled = sim::PullFirewallAll(options->enroll, **fleet, stop);
      logging::Info("Pulled firewall rules", {{"servers", pulled}});
      // And the configuration of its relay client, when it has one.
      const std::size_t relayed = sim::PullWireguardAll(options->enroll, **fleet, stop);
      logging::Info("Pulled WireGuard configurations", {{"servers", relayed}});
    });
  }

  const int signal = waitForSignal();
  logging::Info("Stopping satellites", {{"signal", signal}});
  enrolment.request_stop();
  if (enrolment.joinable()) enrolment.join();
  (*fleet)->Stop();
  return 0;
}
