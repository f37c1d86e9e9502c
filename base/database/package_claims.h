#pragma once

// The package status as a claim: one package operation per server. Taking it is one statement
// that succeeds only on an idle server (or one whose claim is older than `staleAfter`, left by a
// process that died); the claim is named by the time it was taken, so giving it back or
// switching its operation touches only the claim the caller holds.
//
//   auto since = database::ClaimPackageStatus(db, "m1", PackageStatusUpdating, hours(2));
//   if (since && *since) ... run, then ReleasePackageStatus(db, "m1", **since) ...

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::database {

// When the claim was taken; nullopt when another operation holds the server (or it is unknown).
Result<std::optional<record::Time>> ClaimPackageStatus(DbMap& db, std::string_view machineId,
                                                       PackageStatus status,
                                                       std::chrono::milliseconds staleAfter);

// Claims every online server that is idle, for `status`, in one statement; the records come
// ordered by host name, each with its claim in statusSince.
Result<std::vector<Server>> ClaimIdleOnlineServers(DbMap& db, PackageStatus status,
                                                   std::chrono::milliseconds staleAfter);

// Names the operation the claim runs now and takes it anew; nullopt when the claim was lost.
Result<std::optional<record::Time>> SwitchPackageStatus(DbMap& db, std::string_view machineId,
                                                        record::Time since, PackageStatus status);

// Sets the status back to idle if the claim is still the caller's.
Status ReleasePackageStatus(DbMap& db, std::string_view machineId, record::Time since);

// Sets every claim older than `staleAfter` back to idle, so a server whose operation was left by
// a process that died shows idle again; the number of servers freed.
Result<std::int64_t> ReleaseStalePackageClaims(DbMap& db, std::chrono::milliseconds staleAfter);

// Whether an operation holds the server now (a stale claim does not count).
Result<bool> PackageStatusClaimed(DbMap& db, std::string_view machineId,
                                  std::chrono::milliseconds staleAfter);

}  // namespace skyvane::database
