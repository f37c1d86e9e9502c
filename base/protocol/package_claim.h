#pragma once

// One package operation per server: the server's package status, held by one piece of package
// work from Take until the claim goes. Taking it is one statement that succeeds only on an idle
// server, so a second operation fails with ErrPackageWorkRunning instead of running beside the
// first. A claim that a process could not give back (it died, or the database failed just
// then) lapses once it is older than StalePackageClaim(limits).
//
//   auto claim = PackageClaim::Take(db, server, database::PackageStatusUpdating, limits);
//   if (!claim) return ... 409 when claim.error().Is(ErrorKind::Conflict) ...
//   UpdatePackages(*claim, db, server, limits, stop);   // the claim is given back when it goes

#include <optional>
#include <string>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::protocol {

inline const Error ErrPackageWorkRunning{ErrorKind::Conflict,
                                         "a package operation is already running on this server"};

class PackageClaim {
 public:
  static Result<PackageClaim> Take(database::DbMap& db, const database::Server& server,
                                   database::PackageStatus status, const Limits& limits);
  // A claim that ClaimIdleOnlineServers took: the record carries when.
  static PackageClaim Adopt(database::DbMap& db, const database::Server& server);

  PackageClaim(PackageClaim&& other) noexcept;
  PackageClaim& operator=(PackageClaim&&) = delete;
  PackageClaim(const PackageClaim&) = delete;
  PackageClaim& operator=(const PackageClaim&) = delete;
  ~PackageClaim() { Release(); }

  // Names the operation that runs now and renews the claim; ErrPackageWorkRunning when the
  // claim lapsed and another operation took the server meanwhile.
  Status Switch(database::PackageStatus status);
  // Sets the status back to idle, trying a few times; a claim that still cannot be given back
  // lapses with time. Does nothing the second time.
  void Release();

 private:
  PackageClaim(database::DbMap& db, const database::Server& server, record::Time since)
      : db_(&db), machineId_(server.machineId), hostname_(server.hostname), since_(since) {}

  database::DbMap* db_;
  std::string machineId_;
  std::string hostname_;
  std::optional<record::Time> since_;  // empty once released
};

}  // namespace skyvane::protocol
