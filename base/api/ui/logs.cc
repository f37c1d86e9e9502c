// The server's package operation log: reading and clearing it.

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/query.h"
#include "base/database/log.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {

void getLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to fetch logs");
  if (server == nullptr) return;
  auto logs = database::GetLogs(d.db, *server, r.query.Get("keyword"), queryCount(r, "start", 0),
                                queryLimit(r, 100));
  if (!logs) return common::WriteStoreError(w, "Failed to fetch logs", logs.error());
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(*logs));
}

void clearLog(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to clear logs");
  if (server == nullptr) return;
  if (auto cleared = database::ClearLogs(d.db, *server); !cleared) {
    return common::WriteStoreError(w, "Failed to clear logs", cleared.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::ui
