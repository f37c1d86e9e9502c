#include "base/background/packages.h"

#include <string>
#include <vector>

#include "base/api/app/handlers.h"
#include "base/api/common/activity.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/common/package_claim.h"
#include "base/logging/logging.h"
#include "base/protocol/packages.h"
#include "base/validation/package_name.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::app {
namespace {

using Operation =
    std::function<Status(protocol::PackageClaim&, const base::Deps&, const database::Server&,
                         const std::vector<std::string>&, std::stop_token)>;

// Claims the server and starts the operation beside the request, answering 202; its outcome
// shows only in the log and in the server's operation log. `withNames`: the body is a JSON list
// of package names. 409 while another package operation runs on the server, 503 when the work
// cannot be queued.
void startOperation(const base::Deps& d, http::Request& r, http::ResponseWriter& w, bool withNames,
                    database::PackageStatus status, const char* failure, Operation operation) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  std::vector<std::string> names;
  if (withNames) {
    auto decoded = json::Decode<std::vector<std::string>>(r.body);
    if (!decoded) {
      return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                                decoded.error());
    }
    // The names reach the satellite's package manager: nothing it could read as an option.
    if (Status named = validation::CheckPackageNames(*decoded); !named) {
      return common::WriteError(w, http::StatusBadRequest, named.error().Text());
    }
    names = std::move(*decoded);
  }
  auto claim = common::ClaimPackagesOrAnswer(w, d.db, *server, status, d.satellite);
  if (!claim) return;
  const bool queued = d.packages.Start([&d, claim, server = *server, names = std::move(names),
                                        failure, operation = std::move(operation),
                                        entry = common::ActivityOf(r)](std::stop_token stop) {
    Status done = operation(*claim, d, server, names, stop);
    if (!done) {
      logging::Error(failure, {{"server", server.hostname}, {"error", done.error()}});
      done = Fail(failure, done.error());
    }
    claim->Release();
    common::RecordOutcome(d.activity, entry, done);
  });
  if (!queued) {
    claim->Release();
    return common::WritePackageWorkNotQueued(w);
  }
  common::SettleActivity(r);
  w.WriteHeader(http::StatusAccepted);
}

}  // namespace

void updateServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  startOperation(
      d, r, w, false, database::PackageStatusUpdating, "Failed to update packages",
      [](protocol::PackageClaim& claim, const base::Deps& d, const database::Server& server,
         const std::vector<std::string>&, std::stop_token stop) {
        return protocol::UpdatePackages(claim, d.db, server, d.satellite, stop);
      });
}

void installServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  startOperation(
      d, r, w, true, database::PackageStatusInstalling, "Failed to install packages",
      [](protocol::PackageClaim& claim, const base::Deps& d, const database::Server& server,
         const std::vector<std::string>& names, std::stop_token stop) {
        return protocol::InstallPackages(claim, d.db, server, names, d.satellite, stop);
      });
}

void removeServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  startOperation(
      d, r, w, true, database::PackageStatusRemoving, "Failed to remove packages",
      [](protocol::PackageClaim& claim, const base::Deps& d, const database::Server& server,
         const std::vector<std::string>& names, std::stop_token stop) {
        return protocol::RemovePackages(claim, d.db, server, names, d.satellite, stop);
      });
}

}  // namespace skyvane::api::app
