#pragma once

// Container groups of a server: their definitions as the operator last gave them. A group is
// one row; its containers and networks are JSON text in that row, so a group is written whole
// or not at all.
//
//   auto groups = database::GetContainerGroups(db, server.machineId);
//   auto stored = database::CreateContainerGroup(db, group);  // stored->id is new

#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_container.h"
#include "lib/error/error.h"

namespace skyvane::database {

// The server's groups ordered by name; empty when it has none.
Result<std::vector<DatabaseContainerGroup>> GetContainerGroups(DbMap& db,
                                                               std::string_view serverId);

// Stores the group under a new random id (replacing any id it carried) and answers the stored
// record. A name the server already has fails with Conflict.
Result<DatabaseContainerGroup> CreateContainerGroup(DbMap& db, DatabaseContainerGroup group);

// Rewrites the server's group of the record's name with the record's containers, networks and
// flag; the record takes the stored id. A name the server does not have fails with NotFound and
// writes nothing.
Status UpdateContainerGroup(DbMap& db, DatabaseContainerGroup& group);

// Removes the server's group of that name; no such group is no error.
Status DeleteContainerGroup(DbMap& db, std::string_view serverId, std::string_view group);

}  // namespace skyvane::database
