#pragma once

// Background work shared by every process on one database. Each process registers itself and
// renews its row while it lives (BeatInstance); work it claims is its own only while that row is
// alive, so what a process that died had claimed lapses with its row and another one takes it.
//
//   database::BeatInstance(db, {.id = id, .host = "web-1", .pid = 42}, seconds(30));
//   database::AddMissingTurns(db, "sysinfo");                          // new servers
//   auto servers = database::ClaimDueServers(db, "sysinfo", id, 16);   // ... refresh each ...
//   database::FinishServerJob(db, "sysinfo", "m1", id, minutes(15), true);
//   if (*database::ClaimScheduledRun(db, "cleanup", dueTime)) ... run it here ...

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::database {

struct InstanceRow {
  std::string id;
  std::string host;
  int pid = 0;
};

// Records that the process lives for `lease` from now; rows of processes gone for a day go.
Status BeatInstance(DbMap& db, const InstanceRow& instance, std::chrono::milliseconds lease);

// Removes the process's row and gives back every claim it holds, for the others to take now.
Status EndInstance(DbMap& db, std::string_view instanceId);

// Gives every server without a turn of `job` one that is due at once.
Status AddMissingTurns(DbMap& db, std::string_view job);

// Claims up to `limit` servers whose turn of `job` is due and that no living process holds,
// oldest turn first, skipping rows other processes are claiming at this moment.
Result<std::vector<Server>> ClaimDueServers(DbMap& db, std::string_view job,
                                            std::string_view instanceId, std::size_t limit);

// Gives the claim back if the process still holds it. `done`: the server's turn was taken, the
// next falls due `period` after the claim; otherwise it is due again at once.
Status FinishServerJob(DbMap& db, std::string_view job, std::string_view machineId,
                       std::string_view instanceId, std::chrono::milliseconds period, bool done);

// True for the one caller that first records `due` (or a later time) for `job`: the run that
// falls due then is that caller's.
Result<bool> ClaimScheduledRun(DbMap& db, std::string_view job, record::Time due);

}  // namespace skyvane::database
