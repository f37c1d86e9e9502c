#pragma once

// Package work that a request starts: the server is claimed before the request is answered, so
// a second operation on the same server is refused with 409 instead of running beside the
// first, and the claim travels with the work into its task.

#include <memory>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/limits.h"
#include "base/protocol/package_claim.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::common {

// The claim, shared so that a task function can carry it; or nullptr after answering 409 (an
// operation runs on the server) or the store's failure.
std::shared_ptr<protocol::PackageClaim> ClaimPackagesOrAnswer(http::ResponseWriter& w,
                                                              database::DbMap& db,
                                                              const database::Server& server,
                                                              database::PackageStatus status,
                                                              const protocol::Limits& limits);

// Answers 503: the work could not be queued (too much waiting, or the process is stopping).
void WritePackageWorkNotQueued(http::ResponseWriter& w);

}  // namespace skyvane::api::common
