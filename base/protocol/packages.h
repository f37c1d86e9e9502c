#pragma once

// Package commands to a server's satellite: fetch the package list into the inventory, and
// install, remove or update with the satellite's streamed log lines written into the server's
// operation log. While an operation runs the server's package status names it; it returns to
// idle on every way out.
//
//   if (auto st = protocol::InstallPackages(db, server, {"nginx"}, limits); !st) ...
//
// The satellite limits bound every exchange; the streaming ones by the operation bounds of
// Limits (silence, total time, number of lines). Ending `stop` ends an operation early.

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/database/packages.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// Asks for the package list and replaces the inventory with it. A transport failure, or an
// answer without a list, logs "Failed to send request to server" and fails; a transport
// failure also marks the server offline.
Result<database::ReplacedPackages> FetchPackages(database::DbMap& db,
                                                 const database::Server& server,
                                                 const Limits& limits, std::stop_token stop = {});

Status InstallPackages(database::DbMap& db, const database::Server& server,
                       const std::vector<std::string>& names, const Limits& limits,
                       std::stop_token stop = {});
Status RemovePackages(database::DbMap& db, const database::Server& server,
                      const std::vector<std::string>& names, const Limits& limits,
                      std::stop_token stop = {});
Status UpdatePackages(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop = {});

// Sets the server's package status, runs the action and sets the status back to idle whatever
// the action does. A status that cannot be set fails before the action runs.
Status runInTransaction(database::DbMap& db, const database::Server& server,
                        database::PackageStatus packageStatus,
                        const std::function<Status()>& action);

}  // namespace skyvane::protocol
