// The server's package listings and package transactions.

#include "base/database/packages.h"

#include <string>
#include <vector>

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/package_transaction.h"
#include "base/api/ui/query.h"
#include "base/background/tasks.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

void writePackages(http::ResponseWriter& w, const Result<std::vector<database::Package>>& found) {
  if (!found) return common::WriteStoreError(w, "Failed to fetch packages", found.error());
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(*found));
}

}  // namespace

void getInstalledPackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to fetch packages");
  if (server == nullptr) return;
  writePackages(w, database::GetInstalledPackages(d.db, *server));
}

void getAvailablePackages(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to fetch packages");
  if (server == nullptr) return;
  writePackages(
      w, database::GetAvailablePackages(d.db, *server, r.query.Get("keyword"), queryLimit(r, 50)));
}

void performPackageTransaction(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to parse request body");
  if (server == nullptr) return;
  auto tx = json::Decode<transaction>(r.body);
  if (!tx) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to parse request body",
                              tx.error());
  }
  d.tasks.Start([&d, server = *server, tx = std::move(*tx)](std::stop_token stop) {
    runPackageTransaction(d, server, tx, stop);
  });
  w.WriteHeader(http::StatusAccepted);
}

}  // namespace skyvane::api::ui
