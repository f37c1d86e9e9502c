#include "base/init.h"

#include <cstdio>
#include <cstdlib>

#include "base/background/helper.h"
#include "base/database/migrate.h"
#include "base/logging/setup.h"
#include "lib/dotenv/dotenv.h"
#include "lib/env/env.h"

namespace skyvane::base {

Status Initialize(bool standalone, bool migrate) {
  // A missing or unreadable file is fine: the environment may carry everything.
  (void)dotenv::Load("../.env");
  (void)dotenv::Load(".env");
  // The logger keeps the alert worker until an application object owns and stops it.
  logging::SetupLogging(logging::Settings{
      .level = logging::LevelFromSetting(env::Get("LOG_LEVEL")),
      .ntfy = {.server = env::Get("NTFY_SERVER"),
               .user = env::Get("NTFY_USER"),
               .password = env::Get("NTFY_PASSWORD"),
               .topic = env::Get("NTFY_TOPIC"),
               .environment = env::Get("ENV")},
      .alerts = {},
  });

  logging::Info("Preparing the database");
  if (auto db = database::SetupDatabase(migrate); !db) return db;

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
