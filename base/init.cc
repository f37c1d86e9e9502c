#include "base/init.h"

#include <cstdio>
#include <cstdlib>

#include "base/background/helper.h"
#include "base/database/migrate.h"
#include "base/logging/logging.h"
#include "lib/dotenv/dotenv.h"
#include "lib/env/env.h"

namespace skyvane::base {

Status Initialize(bool standalone, bool migrate) {
  // A missing or unreadable file is fine: the environment may carry everything.
  (void)dotenv::Load("../.env");
  (void)dotenv::Load(".env");
  logging::SetupLogging();

  logging::Info("Preparing the database");
  if (auto db = database::SetupDatabase(migrate, env::Get("DATABASE_URL")); !db) return db;

  logging::Info("Setting up firebase");
  // Push messaging joins here once the push client exists.

  background::SetStandalone(standalone);
  return {};
}

void Abort(const Error& error) {
  std::fprintf(stderr, "%s\n", error.Text().c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace skyvane::base
