#pragma once

// Satellite exchanges counted by command, action and outcome. Every exchange goes through one
// Connection, which records it here when its Limits carry an ExchangeMetrics.
//
//   protocol::ExchangeMetrics exchanges(registry);
//   limits.exchanges = &exchanges;

#include <string_view>

#include "base/protocol/request.h"
#include "lib/error/error.h"
#include "lib/metrics/registry.h"

namespace skyvane::protocol {

class ExchangeMetrics {
 public:
  // Registers "skyvane_satellite_exchanges_total" and
  // "skyvane_satellite_exchange_duration_seconds"; `registry` outlives this object.
  explicit ExchangeMetrics(metrics::Registry& registry);

  // A plain exchange that ended with an answer of this status code, or with `error`.
  void Plain(const Request& request, const Result<int>& code, double seconds) const;
  // A streaming exchange that ended as `status` says; a stream ended by its reader (a closed
  // live log) counts as "canceled".
  void Streaming(const Request& request, const Status& status, double seconds) const;

 private:
  void record(const Request& request, std::string_view outcome, double seconds) const;

  metrics::CounterFamily& total_;
  metrics::HistogramFamily& duration_;
};

// The outcome label of a failed exchange, from the kind of its error.
std::string_view FailureOutcome(const Error& error);

}  // namespace skyvane::protocol
