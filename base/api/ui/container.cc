// Container groups of one server: the stored definitions, and the satellite requests that
// create, reconfigure, start, stop, restart, pull, inspect and delete them.

#include "base/protocol/container.h"

#include <string>

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/container_validation.h"
#include "base/api/ui/handlers.h"
#include "base/database/container.h"
#include "base/logging/logging.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

using GroupOperation = Status (*)(const database::Server&, std::string_view,
                                  const protocol::Limits&, std::stop_token);

// The definition in the body, checked; nullopt after answering 400.
std::optional<database::DatabaseContainerGroup> definitionOrFail(http::Request& r,
                                                                 http::ResponseWriter& w,
                                                                 const database::Server& server,
                                                                 std::optional<std::string> name) {
  auto group = json::Decode<database::DatabaseContainerGroup>(r.body);
  if (!group) {
    common::WriteError(w, http::StatusBadRequest, "Failed to decode request body", group.error());
    return std::nullopt;
  }
  if (name) group->group = std::move(*name);
  group->serverId = server.machineId;
  if (!validateContainerGroup(*group, w)) return std::nullopt;
  return std::move(*group);
}

// The satellite's refusal goes into the log, where the reason is kept; the answer names the
// operation only.
void writeSatelliteFailure(http::ResponseWriter& w, const database::Server& server,
                           const std::string& group, const char* failure, const Error& error) {
  logging::Error(failure, {{"server", server.hostname}, {"group", group}, {"error", error}});
  common::WriteError(w, http::StatusInternalServerError, failure, error);
}

void runGroupOperation(const base::Deps& d, http::Request& r, http::ResponseWriter& w,
                       GroupOperation operation, const char* failure) {
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  const std::string name = r.Var("group");
  if (Status done = operation(*server, name, d.satellite, r.stop); !done) {
    return writeSatelliteFailure(w, *server, name, failure, done.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace

void getContainerGroups(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to fetch container groups";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  auto groups = database::GetContainerGroups(d.db, server->machineId);
  if (!groups) return common::WriteStoreError(w, failure, groups.error());
  common::WriteJson(w, json::EncodeLine(*groups));
}

// The row is written first and removed again when the satellite refuses the group, so that
// store and satellite agree; a name the server already has never reaches the satellite.
void createContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to create container group";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  auto group = definitionOrFail(r, w, *server, std::nullopt);
  if (!group) return;
  auto stored = database::CreateContainerGroup(d.db, std::move(*group));
  if (!stored) return common::WriteStoreError(w, failure, stored.error());
  if (Status sent = protocol::CreateContainerGroup(*server, *stored, d.satellite, r.stop); !sent) {
    logging::Error(failure, {{"error", sent.error()}, {"group", stored->group}});
    logging::Info("Deleting the container group from database", {{"group", stored->group}});
    (void)database::DeleteContainerGroup(d.db, server->machineId, stored->group);
    return common::WriteError(w, http::StatusInternalServerError, failure, sent.error());
  }
  w.WriteHeader(http::StatusCreated);
  w.Write(json::EncodeLine(*stored));
}

// The route names the group; a name in the body is ignored. A group the server does not have
// is neither written nor sent.
void reconfigureContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Failed to update container group");
  if (server == nullptr) return;
  auto group = definitionOrFail(r, w, *server, r.Var("group"));
  if (!group) return;
  if (Status updated = database::UpdateContainerGroup(d.db, *group); !updated) {
    if (updated.error().Is(ErrorKind::NotFound)) {
      return common::WriteError(w, http::StatusNotFound, "Container group not found");
    }
    return common::WriteStoreError(w, "Failed to update container group", updated.error());
  }
  if (Status sent = protocol::ReconfigureContainerGroup(*server, *group, d.satellite, r.stop);
      !sent) {
    return writeSatelliteFailure(w, *server, group->group, "Failed to reconfigure container group",
                                 sent.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

void getContainerGroupStatus(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to get container group status";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  const std::string name = r.Var("group");
  auto status = protocol::ContainerGroupStatus(*server, name, d.satellite, r.stop);
  if (!status) return writeSatelliteFailure(w, *server, name, failure, status.error());
  common::WriteJson(w, json::EncodeLine(*status));
}

// The satellite goes first: a group it still runs keeps its row.
void deleteContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to delete container group";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  const std::string name = r.Var("group");
  if (Status sent = protocol::DeleteContainerGroup(*server, name, d.satellite, r.stop); !sent) {
    return writeSatelliteFailure(w, *server, name, failure, sent.error());
  }
  if (Status deleted = database::DeleteContainerGroup(d.db, server->machineId, name); !deleted) {
    return common::WriteStoreError(w, failure, deleted.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

void updateContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runGroupOperation(d, r, w, protocol::UpdateContainerGroup, "Failed to update container group");
}

void startContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runGroupOperation(d, r, w, protocol::StartContainerGroup, "Failed to start container group");
}

void stopContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runGroupOperation(d, r, w, protocol::StopContainerGroup, "Failed to stop container group");
}

void restartContainerGroup(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  runGroupOperation(d, r, w, protocol::RestartContainerGroup, "Failed to restart container group");
}

}  // namespace skyvane::api::ui
