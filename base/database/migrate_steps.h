#pragma once

// The ordered schema statements that bring a database up to date after the tables exist. Each
// entry is one command string, run with the simple query protocol; running the whole list
// again on an up-to-date database leaves the schema as it is.

#include <span>
#include <string_view>

namespace skyvane::database {

// The upgrade steps, in the order they must run.
std::span<const std::string_view> MigrationSteps();

// Indexes on the referencing columns that per-server deletes, joins and cascades look up.
// Without them a fleet-wide refresh is quadratic in the number of servers. One command string,
// run after the steps.
std::string_view ReferenceIndexes();

}  // namespace skyvane::database
