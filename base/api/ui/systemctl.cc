// Systemd units of one server: the list, the five unit commands and the journal, as a snapshot
// and live.

#include "base/protocol/systemctl.h"

#include <string>

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/journal_relay.h"
#include "base/metrics/process_metrics.h"
#include "base/protocol/journal_stream.h"
#include "base/validation/unit_name.h"
#include "lib/http/event_stream.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

using UnitOperation = Status (*)(database::DbMap&, const database::Server&, std::string_view,
                                 const protocol::Limits&, std::stop_token);

// The unit named in the path, or empty after answering 400 with the reason: the name goes to
// the satellite's systemctl, so only unit names that cannot be read as options pass.
std::string unitOrFail(http::Request& r, http::ResponseWriter& w) {
  std::string unit = r.Var("unitName");
  if (Status named = validation::CheckUnitName(unit); !named) {
    common::WriteError(w, http::StatusBadRequest, named.error().Text());
    return {};
  }
  return unit;
}

void runUnitOperation(const base::Deps& d, http::Request& r, http::ResponseWriter& w,
                      UnitOperation operation, const char* failure) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  const std::string unit = unitOrFail(r, w);
  if (unit.empty()) return;
  if (Status done = operation(d.db, *server, unit, d.satellite, r.stop); !done) {
    return common::WriteError(w, http::StatusInternalServerError, failure, done.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace

void getUnits(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto units = protocol::ListUnits(d.db, *server, d.satellite, r.stop);
  if (!units) {
    return common::WriteError(w, http::StatusInternalServerError, "Failed to list units",
                              units.error());
  }
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(*units));
}

void startUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runUnitOperation(d, r, w, protocol::StartUnit, "Failed to start unit");
}

void stopUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runUnitOperation(d, r, w, protocol::StopUnit, "Failed to stop unit");
}

void restartUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runUnitOperation(d, r, w, protocol::RestartUnit, "Failed to restart unit");
}

void enableUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runUnitOperation(d, r, w, protocol::EnableUnit, "Failed to enable unit");
}

void disableUnit(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runUnitOperation(d, r, w, protocol::DisableUnit, "Failed to disable unit");
}

void getUnitLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  const std::string unit = unitOrFail(r, w);
  if (unit.empty()) return;
  auto entries = protocol::GetUnitLogs(d.db, *server, unit, d.satellite, r.stop);
  if (!entries) {
    return common::WriteError(w, http::StatusInternalServerError, "Failed to fetch logs",
                              entries.error());
  }
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(*entries));
}

// Lives as long as the browser keeps the connection and the satellite keeps streaming; either
// end closes the other (see JournalStream).
void streamUnitLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  const std::string unit = unitOrFail(r, w);
  if (unit.empty()) return;
  const metrics::GaugeHold open(d.metrics.Streams().journal);
  http::EventStream events(w);
  auto journal = protocol::StreamUnitLogs(*server, unit, d.satellite, r.stop);
  RelayJournal(events, journal->Entries());
  journal->Stop();        // the browser may be gone while the satellite still streams
  (void)journal->Wait();  // the reader logged any failure
}

}  // namespace skyvane::api::ui
