#pragma once

// Package commands to a server's satellite: fetch the package list into the inventory, and
// install, remove or update with the satellite's streamed log lines written into the server's
// operation log. An operation runs under a claim on the server's package status (see
// package_claim.h), so one runs per server at a time; the status names it while it runs and
// returns to idle on every way out.
//
//   if (auto st = protocol::InstallPackages(db, server, {"nginx"}, limits); !st) ...
//
// The satellite limits bound every exchange; the streaming ones by the operation bounds of
// Limits (silence, total time, number of lines and bytes). A stream must close with its end
// line: one that breaks off is the operation's failure. A failed operation ends its log with a
// line that says why. Ending `stop` ends an operation early.

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/database/packages.h"
#include "base/protocol/limits.h"
#include "base/protocol/package_claim.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// Asks for the package list and replaces the inventory with it. A transport failure, or an
// answer without a list, logs "Failed to send request to server" and fails; a transport
// failure also marks the server offline.
Result<database::ReplacedPackages> FetchPackages(database::DbMap& db,
                                                 const database::Server& server,
                                                 const Limits& limits, std::stop_token stop = {});

// Each takes the server's claim for its own status (ErrPackageWorkRunning when another
// operation holds it) and gives it back when it ends.
Status InstallPackages(database::DbMap& db, const database::Server& server,
                       const std::vector<std::string>& names, const Limits& limits,
                       std::stop_token stop = {});
Status RemovePackages(database::DbMap& db, const database::Server& server,
                      const std::vector<std::string>& names, const Limits& limits,
                      std::stop_token stop = {});
Status UpdatePackages(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop = {});

// The same under a claim the caller holds (for work of several steps, or a claim taken while
// a request waits for its answer): the claim switches to the operation's status and is kept.
Status InstallPackages(PackageClaim& claim, database::DbMap& db, const database::Server& server,
                       const std::vector<std::string>& names, const Limits& limits,
                       std::stop_token stop = {});
Status RemovePackages(PackageClaim& claim, database::DbMap& db, const database::Server& server,
                      const std::vector<std::string>& names, const Limits& limits,
                      std::stop_token stop = {});
Status UpdatePackages(PackageClaim& claim, database::DbMap& db, const database::Server& server,
                      const Limits& limits, std::stop_token stop = {});

// Claims the server's package status, runs the action and gives the claim back whatever the
// action does. A status that cannot be claimed fails before the action runs.
Status runInTransaction(database::DbMap& db, const database::Server& server,
                        database::PackageStatus packageStatus, const Limits& limits,
                        const std::function<Status()>& action);

}  // namespace skyvane::protocol
