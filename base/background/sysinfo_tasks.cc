#include "base/background/sysinfo_tasks.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <unordered_set>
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

class RefreshPools {
 public:
  explicit RefreshPools(std::size_t connections)
      : refreshes_(connections * RefreshesPerConnection), checks_(connections) {}

  bool submitRefresh(const std::string& machineId, std::function<void()> refresh) {
    {
      std::lock_guard lock(mu_);
      if (!pending_.insert(machineId).second) return false;
    }
    refreshes_.Submit([this, machineId, refresh = std::move(refresh)] {
      // Released also when the refresh throws, so the server is not skipped for good.
      struct Release {
        RefreshPools* pools;
        const std::string& id;
        ~Release() {
          std::lock_guard lock(pools->mu_);
          pools->pending_.erase(id);
        }
      } release{this, machineId};
      refresh();
    });
    return true;
  }

  void submitCheck(std::function<void()> check) { checks_.Submit(std::move(check)); }

  void wait() {
    refreshes_.Wait();
    checks_.Wait();
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> pending_;  // machine ids with a queued or running refresh
  sync::TaskPool refreshes_;
  sync::TaskPool checks_;
};

RefreshPools& pools() {
  // Never destroyed: the process may end while refreshes still run, and their pools must not
  // go away under them.
  static RefreshPools* const instance = new RefreshPools(databaseConnections());
  return *instance;
}

}  // namespace

bool submitRefresh(const std::string& machineId, std::function<void()> refresh) {
  return pools().submitRefresh(machineId, std::move(refresh));
}

void submitCheck(std::function<void()> check) { pools().submitCheck(std::move(check)); }

void waitForRefreshTasks() { pools().wait(); }

}  // namespace skyvane::background
