#pragma once

// Systemd units through a server's satellite: the unit list, the five unit commands and the
// journal snapshot. Nothing is stored; only the server's online flag learns from a failure.
//
//   auto units = protocol::ListUnits(db, server, limits, stop);
//   if (auto done = protocol::RestartUnit(db, server, "nginx.service", limits, stop); !done) ...

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/limits.h"
#include "base/protocol/systemctl_types.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// A failed exchange marks the server offline when the network failed (no connection, refused,
// reset, timed out) and online for any other failure (the satellite answered, but wrongly or
// with an error status). A unit name that validation::CheckUnitName refuses fails with
// InvalidInput before any exchange, and an exchange ended by stop (the caller went away) fails
// with Cancelled; neither touches the flag.
Result<std::vector<SystemdUnit>> ListUnits(database::DbMap& db, const database::Server& server,
                                           const Limits& limits, std::stop_token stop = {});

// Success is an answer with a 2xx status; an error status ("500 ERROR") fails with Protocol.
Status StartUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                 const Limits& limits, std::stop_token stop = {});
Status StopUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                const Limits& limits, std::stop_token stop = {});
Status RestartUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                   const Limits& limits, std::stop_token stop = {});
Status EnableUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                  const Limits& limits, std::stop_token stop = {});
Status DisableUnit(database::DbMap& db, const database::Server& server, std::string_view unit,
                   const Limits& limits, std::stop_token stop = {});

// The unit's journal as the satellite keeps it, in its order; empty when the unit logged nothing.
Result<std::vector<JournalEntry>> GetUnitLogs(database::DbMap& db, const database::Server& server,
                                              std::string_view unit, const Limits& limits,
                                              std::stop_token stop = {});

}  // namespace skyvane::protocol
