// Recurring containers of one server: the stored definitions with their schedules, and the
// runs and run output they leave.

#include "base/database/recurring_container.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/background/recurring_container.h"
#include "base/background/tasks.h"
#include "base/logging/logging.h"
#include "lib/cron/cron.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

// The record in the body with a schedule that parses and fires at some time; nullopt after
// answering 400. A schedule that never matches ("0 0 30 2 *") would store a container that
// never runs, so it is refused like one that does not parse.
std::optional<database::RecurringContainer> definitionOrFail(http::Request& r,
                                                             http::ResponseWriter& w) {
  auto container = json::Decode<database::RecurringContainer>(r.body);
  if (!container) {
    logging::Error("Failed to decode request body", {{"error", container.error()}});
    common::WriteError(w, http::StatusBadRequest, "Failed to decode request body",
                       container.error());
    return std::nullopt;
  }
  auto schedule = cron::Parse(container->schedule);
  if (schedule && !schedule->Next(std::chrono::system_clock::now())) {
    schedule = Fail(ErrorKind::InvalidInput,
                    "cron expression \"" + container->schedule + "\" never matches");
  }
  if (!schedule) {
    common::WriteError(w, http::StatusBadRequest, "Failed to parse recurring schedule",
                       schedule.error());
    return std::nullopt;
  }
  return std::move(*container);
}

// The stored container of the route's server named by {containerId}; nullopt after answering
// `missing` with 404, or a store failure. Another server's container is missing here too.
std::optional<database::RecurringContainer> storedOrFail(const base::Deps& d, http::Request& r,
                                                         http::ResponseWriter& w,
                                                         const database::Server& server,
                                                         const char* missing) {
  auto stored = database::GetRecurringContainer(d.db, r.Var("containerId"));
  if (!stored && !stored.error().Is(ErrorKind::NotFound)) {
    common::WriteStoreError(w, missing, stored.error());
    return std::nullopt;
  }
  if (!stored || stored->serverId != server.machineId) {
    common::WriteError(w, http::StatusNotFound, missing);
    return std::nullopt;
  }
  return std::move(*stored);
}

void failScheduling(http::ResponseWriter& w, const char* failure, const Error& error) {
  logging::Error(failure, {{"error", error}});
  common::WriteError(w, http::StatusInternalServerError, failure, error);
}

// Brings the schedule in line with a change; answers 500 and returns false when that fails.
bool reschedule(const base::Deps& d, http::ResponseWriter& w,
                const database::RecurringContainer& old, const database::RecurringContainer& now) {
  if (old.schedule != now.schedule && !old.suspended && !now.suspended) {
    if (Status done = d.recurring.UpdateRecurringContainer(now); !done) {
      failScheduling(w, "Failed to reenqueue recurring container", done.error());
      return false;
    }
  } else if (now.suspended && !old.suspended) {
    logging::Info("Container is now suspended, remove it", {{"container", now.name}});
    if (Status done = d.recurring.RemoveRecurringContainer(now); !done) {
      failScheduling(w, "Failed to remove recurring container", done.error());
      return false;
    }
  } else if (!now.suspended && old.suspended) {
    logging::Info("Container was suspended, enqueue it", {{"container", now.name}});
    if (Status done = d.recurring.EnqueueRecurringContainer(now); !done) {
      failScheduling(w, "Failed to enqueue recurring container", done.error());
      return false;
    }
  }
  return true;
}

}  // namespace

void getRecurringContainers(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to get recurring containers";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  auto containers = database::GetRecurringContainersByServer(d.db, server->machineId);
  if (!containers) {
    logging::Error(failure, {{"error", containers.error()}});
    return common::WriteStoreError(w, failure, containers.error());
  }
  common::WriteJson(w, json::EncodeLine(*containers));
}

// A container whose scheduling fails is removed again, in a task beside the answer.
void createRecurringContainer(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to create recurring container";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  auto container = definitionOrFail(r, w);
  if (!container) return;
  container->serverId = server->machineId;
  auto stored = database::CreateRecurringContainer(d.db, std::move(*container));
  if (!stored) {
    logging::Error(failure, {{"error", stored.error()}});
    return common::WriteStoreError(w, failure, stored.error());
  }
  if (!stored->suspended) {
    if (Status enqueued = d.recurring.EnqueueRecurringContainer(*stored); !enqueued) {
      failScheduling(w, "Failed to enqueue recurring container", enqueued.error());
      d.tasks.Start([&db = d.db, id = stored->id](std::stop_token) {
        (void)database::DeleteRecurringContainer(db, id);
      });
      return;
    }
  }
  common::WriteJson(w, json::EncodeLine(*stored));
}

// The stored change stays even when rescheduling fails; the next start schedules from the
// store. The name cannot change: the row is found by server and name.
void updateRecurringContainer(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  constexpr const char* failure = "Failed to update recurring container";
  database::Server* server = common::ServerOrFail(r, w, failure);
  if (server == nullptr) return;
  auto container = definitionOrFail(r, w);
  if (!container) return;
  container->id = r.Var("containerId");
  container->serverId = server->machineId;
  auto old = storedOrFail(d, r, w, *server, "Failed to get recurring container");
  if (!old) return;
  if (Status updated = database::UpdateRecurringContainer(d.db, *container, old->id); !updated) {
    if (updated.error().Is(ErrorKind::NotFound) || updated.error().Is(ErrorKind::Conflict)) {
      return common::WriteError(w, http::StatusBadRequest,
                                "The name of a recurring container cannot be changed");
    }
    logging::Error(failure, {{"error", updated.error()}});
    return common::WriteStoreError(w, failure, updated.error());
  }
  if (!reschedule(d, w, *old, *container)) return;
  w.WriteHeader(http::StatusNoContent);
}

void deleteRecurringContainer(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  database::Server* server = common::ServerOrFail(r, w, "Recurring container not found");
  if (server == nullptr) return;
  auto stored = storedOrFail(d, r, w, *server, "Recurring container not found");
  if (!stored) return;
  if (Status removed = d.recurring.RemoveRecurringContainer(*stored); !removed) {
    return common::WriteError(w, http::StatusInternalServerError,
                              "Failed to remove recurring container job from background handling",
                              removed.error());
  }
  if (Status deleted = database::DeleteRecurringContainer(d.db, stored->id); !deleted) {
    return common::WriteStoreError(w, "Failed to delete recurring container from database",
                                   deleted.error());
  }
  w.WriteHeader(http::StatusNoContent);
}

void getRecurringContainerRuns(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto runs = database::GetRecurringContainerRuns(d.db, r.Var("containerId"));
  if (!runs)
    return common::WriteStoreError(w, "Failed to get recurring container runs", runs.error());
  common::WriteJson(w, json::EncodeLine(*runs));
}

void getRecurringContainerRunLogs(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto logs = database::GetRecurringContainerLogs(d.db, r.Var("runId"));
  if (!logs) return common::WriteStoreError(w, "Failed to fetch logs", logs.error());
  common::WriteJson(w, json::EncodeLine(*logs));
}

}  // namespace skyvane::api::ui
