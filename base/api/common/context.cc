#include "base/api/common/context.h"

#include <utility>

#include "base/api/common/error_response.h"
#include "base/database/mapper.h"
#include "lib/http/status.h"

namespace skyvane::api::common {

http::Middleware WithServer(database::DbMap& db) {
  return [&db](http::Handler next) -> http::Handler {
    return [&db, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      auto server = db.Get<database::Server>(r.Var("machineId"));
      if (!server) {
        WriteStoreError(w, "Failed to fetch server", server.error());
        return;
      }
      if (!server->has_value()) {
        WriteError(w, http::StatusNotFound, "Server not found");
        return;
      }
      r.context.Set(ServerContextKey, std::move(**server));
      next(r, w);
    };
  };
}

database::Server* GetServerCtx(http::Request& r) {
  return r.context.GetMutable<database::Server>(ServerContextKey);
}

database::Server* ServerOrFail(http::Request& r, http::ResponseWriter& w, std::string failure,
                               int status) {
  database::Server* server = GetServerCtx(r);
  if (server == nullptr) {
    WriteError(w, status, std::move(failure), Error("no server in request context"));
  }
  return server;
}

void WriteJson(http::ResponseWriter& w, const std::string& body) {
  w.WriteHeader(http::StatusOK);
  w.Write(body);
}

}  // namespace skyvane::api::common
