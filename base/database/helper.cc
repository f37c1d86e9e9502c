#include "base/database/helper.h"

#include <atomic>
#include <cstdlib>

namespace skyvane::database {
namespace {

struct Handles {
  std::shared_ptr<pg::Pool> pool;
  std::shared_ptr<DbMap> map;
};

std::atomic<std::shared_ptr<const Handles>>& handles() {
  static std::atomic<std::shared_ptr<const Handles>> h;
  return h;
}

const Handles& current() {
  // The handles live as long as the process once installed; tests replace them between cases.
  const Handles* h = handles().load().get();
  if (!h) std::abort();  // a store was used before SetupDatabase: a programming error
  return *h;
}

}  // namespace

void SetHandles(std::shared_ptr<pg::Pool> pool, std::shared_ptr<DbMap> map) {
  handles().store(std::make_shared<const Handles>(Handles{std::move(pool), std::move(map)}));
}

bool HasHandles() { return handles().load() != nullptr; }
pg::Pool& Pool() { return *current().pool; }
DbMap& Map() { return *current().map; }

}  // namespace skyvane::database
