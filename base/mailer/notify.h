#pragma once

// The update mail: one HTML mail to the operators listing the pending updates of a server, with
// a button to the console's package overview of that server.
//
//   auto st = mailer::NotifyPackageStatus(mailer::OptionsFrom(config), server, withUpdates);

#include <string>
#include <vector>

#include "base/database/models_packages.h"
#include "base/database/models_server.h"
#include "base/mailer/options.h"
#include "lib/error/error.h"

namespace skyvane::mailer {

// Renders and sends the mail. Failures are logged here with the stage that failed ("Failed to
// compile template", "Failed to create client", "Failed to send message") and returned.
Status NotifyPackageStatus(const Options& options, const database::Server& server,
                           const std::vector<database::Package>& packages);

// The mail's HTML body from the built-in template; every value is HTML-escaped.
Result<std::string> RenderUpdateMail(const std::string& serverUrl, const database::Server& server,
                                     const std::vector<database::Package>& packages);

// "{serverUrl}/packages/overview?server=<machine id>&selected=updates".
std::string UpdatesUrl(const std::string& serverUrl, const std::string& machineId);

}  // namespace skyvane::mailer
