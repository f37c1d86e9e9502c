#pragma once

// The package inventory of each server: replacing it with the list a satellite reports, the
// listings the console reads, the package status of a running operation, and the four counters
// per server that the server list shows.
//
//   auto merged = database::ReplacePackages(db, server, packages);
//   if (merged && merged->hasMoreUpdates) ... notify about merged->packagesWithUpdates ...

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_packages.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::database {

struct ReplacedPackages {
  std::vector<Package> packagesWithUpdates;  // every package with a pending update, any order
  bool hasMoreUpdates = false;               // the number of pending updates grew
};

// Replaces the server's whole inventory with `packages` in one transaction: one statement
// upserts the list and deletes what it no longer names (the schema's triggers carry the change
// into the server's counters), and last_reported follows. A list equal to the one the rows were
// last merged from, with no other write since, is not merged again. A list that names a
// package twice fails and changes nothing. Replacements of one server queue behind each other.
Result<ReplacedPackages> ReplacePackages(DbMap& db, const Server& server,
                                         const std::vector<Package>& packages);

// The statements of a replacement of a changed list in the order it runs them inside its
// transaction: lock the counters ($1 machine id), read the pending count ($1), compare the list
// ($1, $2 the snake-case list as JSON text), merge ($1 the list, $2 machine id), read the pending
// count ($1), store the list's digest ($1, $2 the list), store last_reported ($1, $2 the count).
// For benchmarks that replay them outside the program.
std::vector<std::string> ReplacePackagesStatements();

// Not-installed packages (without the "$" pseudo packages), closest to `keyword` by trigram
// distance first, then by name; at most `limit`.
Result<std::vector<Package>> GetAvailablePackages(DbMap& db, const Server& server,
                                                  std::string_view keyword, int64_t limit);

// Installed packages, pending updates first, then by name.
Result<std::vector<Package>> GetInstalledPackages(DbMap& db, const Server& server);

// The server's pending-update count: its packages with has_update.
Result<int64_t> GetPendingUpdateCount(SqlExecutor& db, const Server& server);

// Which package operation runs on the server now (PackageStatusIdle when none), without
// looking at what runs: package work claims the status instead (package_claims.h).
Status SetPackageStatus(DbMap& db, const Server& server, PackageStatus status);

// The server's counters, as the schema's triggers keep them over every write to its packages;
// four zeros for a server without any.
Result<PackageStats> GetStoredPackageStats(DbMap& db, std::string_view machineId);

}  // namespace skyvane::database
