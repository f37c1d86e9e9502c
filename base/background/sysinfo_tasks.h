#pragma once

// The bounded pools the refresh runs on: one for the per-server refreshes, one for the
// threshold checks they start. Both are sized from the database pool, created on first use and
// kept for the life of the process.

#include <functional>

namespace skyvane::background {

void submitRefresh(std::function<void()> refresh);
void submitCheck(std::function<void()> check);

// Waits for the refreshes queued so far, then for the checks (refreshes start checks).
void waitForRefreshTasks();

}  // namespace skyvane::background
