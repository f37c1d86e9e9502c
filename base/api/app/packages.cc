#include "base/background/packages.h"

#include <string>
#include <vector>

#include "base/api/app/handlers.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/logging/logging.h"
#include "base/protocol/packages.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::app {
namespace {

using Operation = std::function<Status(const base::Deps&, const database::Server&,
                                       const std::vector<std::string>&, std::stop_token)>;

// Starts the operation beside the request and answers 202; its outcome shows only in the log
// and in the server's operation log. `withNames`: the body is a JSON list of package names.
void startOperation(const base::Deps& d, http::Request& r, http::ResponseWriter& w, bool withNames,
                    const char* failure, Operation operation) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  std::vector<std::string> names;
  if (withNames) {
    auto decoded = json::Decode<std::vector<std::string>>(r.body);
    if (!decoded) {
      return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                                decoded.error());
    }
    names = std::move(*decoded);
  }
  d.packages.Start([&d, server = *server, names = std::move(names), failure,
                    operation = std::move(operation)](std::stop_token stop) {
    if (auto done = operation(d, server, names, stop); !done) {
      logging::Error(failure, {{"server", server.hostname}, {"error", done.error()}});
    }
  });
  w.WriteHeader(http::StatusAccepted);
}

}  // namespace

void updateServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  startOperation(d, r, w, false, "Failed to update packages",
                 [](const base::Deps& d, const database::Server& server,
                    const std::vector<std::string>&, std::stop_token stop) {
                   return protocol::UpdatePackages(d.db, server, d.satellite, stop);
                 });
}

void installServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  startOperation(d, r, w, true, "Failed to install packages",
                 [](const base::Deps& d, const database::Server& server,
                    const std::vector<std::string>& names, std::stop_token stop) {
                   return protocol::InstallPackages(d.db, server, names, d.satellite, stop);
                 });
}

void removeServerPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  startOperation(d, r, w, true, "Failed to remove packages",
                 [](const base::Deps& d, const database::Server& server,
                    const std::vector<std::string>& names, std::stop_token stop) {
                   return protocol::RemovePackages(d.db, server, names, d.satellite, stop);
                 });
}

}  // namespace skyvane::api::app
