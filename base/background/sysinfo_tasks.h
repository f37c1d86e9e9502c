#pragma once

// The bounded pools the refresh runs on: one for the per-server refreshes, one for the
// threshold checks they start. Both are sized from the database pool, created on first use and
// kept for the life of the process.

#include <functional>
#include <string>

namespace skyvane::background {

// Queues the refresh of a server unless one for the same server is still queued or running, so
// a fleet slower than the job's interval does not pile up refreshes; false when skipped.
bool submitRefresh(const std::string& machineId, std::function<void()> refresh);

void submitCheck(std::function<void()> check);

// Waits for the refreshes queued so far, then for the checks (refreshes start checks).
void waitForRefreshTasks();

}  // namespace skyvane::background
