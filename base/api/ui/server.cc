#include <string>
#include <vector>

#include "base/api/common/activity.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/server_store.h"
#include "base/database/server_list_cache.h"
#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "base/protocol/power.h"
#include "base/relay/api.h"
#include "lib/http/accept_encoding.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

void setAutoUpdateAnswer(const base::Deps& d, http::Request& r, http::ResponseWriter& w,
                         bool enabled, const char* failure) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto done = common::RecordInTransaction(d.db, r, [&](database::SqlExecutor& tx) {
    return setAutoUpdate(tx, server->machineId, enabled);
  });
  if (!done) {
    return common::WriteStoreError(w, failure, done.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace

void getServerList(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  const bool withStats = r.query.Has("with-stats");
  const bool dockerOnly = r.query.Has("docker-only");
  auto fetch = [&]() -> Result<std::string> {
    auto servers = database::GetAllServers(d.db, withStats, dockerOnly);
    if (!servers) return std::unexpected(servers.error());
    return json::EncodeLine(*servers);
  };
  const std::size_t variant = database::ServerListCache::VariantOf(withStats, dockerOnly);
  auto body = d.serverList.Get(variant, fetch);
  if (!body) return common::WriteStoreError(w, "Failed to fetch servers", body.error());
  // A fleet's list is large (4.5 MB at 10,000 servers) and compresses about tenfold; consoles
  // and phones all ask for gzip.
  static constexpr std::string_view codings[] = {"gzip"};
  w.Header().Set("Vary", "Accept-Encoding");
  if (http::ChooseEncoding(r.Header("Accept-Encoding"), codings) == "gzip") {
    if (auto gzipped = d.serverList.Gzipped(variant, *body)) {
      w.Header().Set("Content-Encoding", "gzip");
      return common::WriteJson(w, **gzipped);
    }
  }
  common::WriteJson(w, **body);
}

void getServerDetails(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto full = database::GetFullServer(d.db, server->machineId);
  if (!full) {
    return common::WriteStoreError(w, "Failed to fetch server", full.error());
  }
  // The client goes out without its keys: the record's JSON form has no place for them.
  auto filled = relay::FillRelayClientForServer(relay::OptionsFrom(d.config), *full, r.stop);
  if (!filled && !relay::IsNoRelayClient(filled.error())) {
    logging::Error("Failed to get relay client for server",
                   {{"server", full->hostname}, {"error", filled.error()}});
    return common::WriteError(w, http::StatusInternalServerError, "Failed to fetch server",
                              filled.error());
  }
  common::WriteJson(w, json::EncodeLine(*full));
}

void updateServer(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto billing = json::Decode<BillingDetails>(r.body);
  if (!billing) {
    return common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                              billing.error());
  }
  auto saved = common::RecordInTransaction(d.db, r, [&](database::SqlExecutor& tx) {
    return saveBillingDetails(tx, server->machineId, *billing);
  });
  if (!saved) {
    return common::WriteStoreError(w, "Failed to save server", saved.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

void deleteServer(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  if (auto deleted = database::DeleteServer(d.db, server->machineId, common::ActivityHook(r));
      !deleted) {
    return common::WriteStoreError(w, "Failed to delete server", deleted.error());
  }
  common::SettleActivity(r);
  w.WriteHeader(http::StatusNoContent);
}

void sendCommand(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w);
  if (server == nullptr) return;
  auto command = json::Decode<std::string>(r.body);
  const std::string text = command.value_or("");
  if (text == "reboot" || text == "shutdown") {
    const bool reboot = text == "reboot";
    auto done = reboot ? protocol::RebootServer(d.db, *server, d.satellite, r.stop)
                       : protocol::ShutdownServer(d.db, *server, d.satellite, r.stop);
    if (!done) {
      return common::WriteError(w, http::StatusInternalServerError,
                                reboot ? "Failed to reboot server" : "Failed to shutdown server",
                                done.error());
    }
    w.WriteHeader(http::StatusNoContent);
    return;
  }
  if (!command) {
    return common::WriteError(w, http::StatusBadRequest, "Invalid command", command.error());
  }
  common::WriteError(w, http::StatusBadRequest, "Invalid command");
}

void enableAutoUpdates(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  setAutoUpdateAnswer(d, r, w, true, "Failed to enable auto-updates");
}

void disableAutoUpdates(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  setAutoUpdateAnswer(d, r, w, false, "Failed to disable auto-updates");
}

}  // namespace skyvane::api::ui
