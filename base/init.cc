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
  logging::Settings logSettings;
  logSettings.level = logging::LevelFromSetting(env::Get("LOG_LEVEL"));
  logSettings.ntfy.server = env::Get("NTFY_SERVER");
  logSettings.ntfy.user = env::Get("NTFY_USER");
  logSettings.ntfy.password = env::Get("NTFY_PASSWORD");
  logSettings.ntfy.topic = env::Get("NTFY_TOPIC");
  logSettings.ntfy.environment = env::Get("ENV");
  logging::SetupLogging(logSettings);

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
