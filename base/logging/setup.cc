#include <cstdlib>

#include "base/logging/logging.h"
#include "base/ntfy/notify.h"

namespace skyvane::logging {

void SetupLogging() {
  const char* level = std::getenv("LOG_LEVEL");
  SetupLogging(Options{
      .level = LevelFromSetting(level ? level : ""),
      .out = nullptr,
      .alert = [](const std::string& title,
                  const std::string& text) { ntfy::SendFatalErrorNotification(title, text); },
  });
}

}  // namespace skyvane::logging
