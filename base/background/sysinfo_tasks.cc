#include "base/background/sysinfo_tasks.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/database/helper.h"
#include "lib/sync/task_pool.h"

namespace skyvane::background {
namespace {

// A refresh holds a database connection only while it writes; most of its time goes to waiting
// for the satellite. A few refreshes per connection keep the pool busy without a thread per
// server.
constexpr std::size_t RefreshesPerConnection = 4;
constexpr std::size_t DefaultConnections = 4;

std::size_t databaseConnections() {
  if (!database::HasHandles()) return DefaultConnections;
  return static_cast<std::size_t>(std::max(1, database::Pool().Config().maxConns));
}

struct RefreshPools {
  explicit RefreshPools(std::size_t connections)
      : refreshes(connections * RefreshesPerConnection), checks(connections) {}
  sync::TaskPool refreshes;
  sync::TaskPool checks;
};

RefreshPools& pools() {
  // Never destroyed: the process may end while refreshes still run, and their pools must not
  // go away under them.
  static RefreshPools* const instance = new RefreshPools(databaseConnections());
  return *instance;
}

}  // namespace

void submitRefresh(std::function<void()> refresh) { pools().refreshes.Submit(std::move(refresh)); }

void submitCheck(std::function<void()> check) { pools().checks.Submit(std::move(check)); }

void waitForRefreshTasks() {
  pools().refreshes.Wait();
  pools().checks.Wait();
}

}  // namespace skyvane::background
