#include "base/protocol/exchange_metrics.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/protocol/constants.h"

namespace skyvane::protocol {
namespace {

constexpr std::array commands{CommandPackages,  CommandSystemManagement, CommandSystemInformation,
                              CommandSystemctl, CommandFirewall,         CommandWireguard,
                              CommandDocker};
constexpr std::array actions{
    ActionAdd,    ActionList,     ActionUpdate,  ActionRemove,      ActionEnable, ActionDisable,
    ActionReboot, ActionShutdown, ActionRestart, ActionStop,        ActionStart,  ActionLogs,
    ActionCheck,  ActionStatus,   ActionCreate,  ActionReconfigure, ActionDelete, ActionSingle};

// Labels take only the protocol's own words, so the series stay few whatever a caller sends.
template <std::size_t N>
std::string known(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end() ? std::string(word) : "other";
}

}  // namespace

std::string_view FailureOutcome(const Error& error) {
  if (error.Is(ErrorKind::Cancelled)) return "canceled";
  if (error.Is(ErrorKind::TimedOut)) return "timeout";
  if (error.Is(ErrorKind::Unavailable)) return "unreachable";
  if (error.Is(ErrorKind::TooLarge)) return "too_large";
  return "failed";
}

ExchangeMetrics::ExchangeMetrics(metrics::Registry& registry)
    : total_(registry.AddCounter(
          "skyvane_satellite_exchanges_total",
          "Satellite exchanges by command, action and outcome: ok (success status), "
          "error_status (the satellite refused), timeout, unreachable, canceled, too_large, "
          "failed (broken or malformed answer).",
          {"command", "action", "outcome"})),
      duration_(registry.AddHistogram(
          "skyvane_satellite_exchange_duration_seconds",
          "Time of satellite exchanges from connecting to their end, by command; streams count "
          "their whole life.",
          {"command"}, metrics::LatencyBuckets())) {}

void ExchangeMetrics::record(const Request& request, std::string_view outcome,
                             double seconds) const {
  const std::string command = known(commands, request.Command);
  total_.With({command, known(actions, request.Action), std::string(outcome)}).Inc();
  duration_.With({command}).Observe(seconds);
}

void ExchangeMetrics::Plain(const Request& request, const Result<int>& code, double seconds) const {
  if (!code) return record(request, FailureOutcome(code.error()), seconds);
  record(request, *code >= 200 && *code < 300 ? "ok" : "error_status", seconds);
}

void ExchangeMetrics::Streaming(const Request& request, const Status& status,
                                double seconds) const {
  record(request, status ? "ok" : FailureOutcome(status.error()), seconds);
}

}  // namespace skyvane::protocol
