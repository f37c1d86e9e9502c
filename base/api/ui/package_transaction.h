#pragma once

// A package transaction the console starts: removals, an update of everything, installs, in
// this order, after the request was answered.

#include <stop_token>
#include <string>
#include <vector>

#include "base/api/ui/request_bodies.h"
#include "base/database/models_server.h"
#include "base/deps.h"
#include "base/protocol/package_claim.h"
#include "lib/record/record.h"

namespace skyvane::api::ui {

// The package status the transaction starts with, the one to claim for it; idle when it does
// nothing but refresh.
database::PackageStatus firstStatus(const transaction& tx);

// Runs the transaction for the server as it was loaded for the request, under the claim taken
// for it (none for a transaction that only refreshes). A failed removal or install ends it; a
// failed update does not keep the installs from running. Failures show in the log and in the
// server's operation log only, and in the first failure it returns. The claim is given back
// before the refresh that follows.
Status runPackageTransaction(const base::Deps& d, const database::Server& server,
                             const transaction& tx, protocol::PackageClaim* claim,
                             std::stop_token stop);

}  // namespace skyvane::api::ui
