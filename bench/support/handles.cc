#include "bench/support/handles.h"

#include <utility>

namespace skyvane::bench {

Result<std::unique_ptr<Handles>> Handles::Open(const config::Config& config,
                                               database::Database& database,
                                               base::HandleOptions options) {
  std::unique_ptr<Handles> handles(new Handles());
  handles->notifier_ = std::make_unique<CountingNotifier>();
  auto built = base::Handles::Build(config, database, *handles->notifier_, std::move(options));
  if (!built) return std::unexpected(built.error());
  handles->handles_ = std::move(*built);
  return handles;
}

}  // namespace skyvane::bench
