#pragma once

// The activity trail as the HTTP APIs feed it. Every request gets an id (RequestIdStep); the
// guards name who is calling (SetActor). A route that changes a server or the fleet is wrapped
// in Track, which prepares the request's entry and records it by the answer:
//
// - 2xx: success, unless the handler settled the entry: wrote it in the transaction of its
//   change (ActivityHook, RecordInTransaction), or handed it to work that goes on after a 202;
// - 5xx: the action failed, with the ErrorResponse's message (and inner error) as its error;
// - 4xx: the request was refused (guard, validation, missing thing): not an activity.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/activity/entry.h"
#include "base/activity/recorder.h"
#include "base/database/mapper.h"
#include "lib/dbmap/dbmap.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::common {

// The answer header that carries the request's id; a caller's own id in it is kept when it is
// short and plain, so a proxy's id follows the request into the trail.
inline constexpr const char* RequestIdHeader = "X-Request-Id";

// Gives the request its id and echoes it in the answer.
http::Middleware RequestIdStep();
std::string RequestIdOf(const http::Request& r);

void SetActor(http::Request& r, activity::Actor actor);
// The caller the guard named; the system when none did.
activity::Actor ActorOf(const http::Request& r);

// The parameters an entry keeps, read from the request before the handler runs. Only what a
// reader needs later; never a secret or token.
using Describe = std::function<nlohmann::json(const http::Request&)>;

// Describe that copies these keys of a JSON object body (missing keys are left out).
Describe BodyKeys(std::vector<std::string> keys);
// Describe that names route variables, e.g. {"unit": "unitName"}.
Describe RouteVars(std::vector<std::pair<std::string, std::string>> keyToVar);
// Both.
Describe Both(Describe a, Describe b);

// Wraps a route that performs `action` on the server of the request (or on the fleet when the
// route has none).
http::Middleware Track(activity::Recorder& recorder, std::string action, Describe describe = {});

// Records the request's entry inside a store's own transaction: the store runs the hook before
// it commits. Without Track around the route the hook does nothing.
database::AlsoInTransaction ActivityHook(http::Request& r);

// Tells Track that the entry is taken care of: the store committed it with its change
// (ActivityHook), or work that goes on after a 202 records the outcome.
void SettleActivity(http::Request& r);

// For one-statement stores: runs `write` and the entry in one transaction, commits, settles.
Status RecordInTransaction(dbmap::DbMap& db, http::Request& r,
                           const std::function<Status(dbmap::SqlExecutor&)>& write);

// A copy of the request's entry, for work that goes on after a 202 and records the outcome
// itself (SettleActivity once the work is queued). nullopt without Track around the route.
std::optional<activity::Entry> ActivityOf(http::Request& r);

// Records the outcome of work that went on after a 202 (no entry: nothing to record). A failure
// keeps its own message, without the causes, as the answers of the API do.
void RecordOutcome(activity::Recorder& recorder, std::optional<activity::Entry> entry,
                   const Status& outcome);

// What only the handler knows: parameters a body named, the actor of a route without a guard,
// the server a route creates.
void AddActivityParam(http::Request& r, const std::string& key, nlohmann::json value);
void SetActivityActor(http::Request& r, activity::Actor actor);
void SetActivityServer(http::Request& r, std::string machineId);
// The error an answer without an ErrorResponse failed with.
void FailActivity(http::Request& r, std::string error);

}  // namespace skyvane::api::common
