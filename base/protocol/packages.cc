#include "base/protocol/packages.h"

#include <fmt/format.h>

#include <atomic>
#include <string_view>

#include "base/database/servers.h"
#include "base/logging/logging.h"
#include "base/protocol/client.h"
#include "base/protocol/connection.h"
#include "base/protocol/log_stream.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/stream_watch.h"
#include "base/protocol/systemmanagement.h"
#include "lib/json/json.h"

namespace skyvane::protocol {
namespace {

// An answer without any body would otherwise read as an empty list and wipe the inventory
// until the next fetch, which would then count every pending update as new.
const Error errNoPackageList{ErrorKind::Protocol, "the satellite answered without a package list"};

// Sends one streaming package request; every streamed line goes into the server's log. The
// log holds every line that arrived when this returns, whatever the outcome.
Status streamIntoLog(database::DbMap& db, const database::Server& server, const Limits& limits,
                     const Request& request, std::stop_token stop) {
  StreamWatch watch(limits.operationIdleTimeout, limits.operationTimeout, std::move(stop));
  std::size_t lines = 0;
  auto log = logging(db, server, [&] {
    if (++lines > limits.maxOperationLines) {
      watch.Fail(Error(ErrorKind::TooLarge, fmt::format("the satellite sent more than {} log lines",
                                                        limits.maxOperationLines)));
      return false;
    }
    watch.Activity();
    return true;
  });
  StreamingClient client = NewStreamingClient(SatelliteFor(server, limits));
  Status sent = client.SendStreamingRequest(request, log->Lines(), watch.Token());
  log->Close();
  log->Wait();
  if (!sent) {
    if (auto why = watch.Reason()) return std::unexpected(*why);
  }
  return sent;
}

// Install, remove and update: the request under the status, then a fresh inventory.
Status runOperation(database::DbMap& db, const database::Server& server, const Limits& limits,
                    const Request& request, database::PackageStatus status,
                    std::string_view failure, std::stop_token stop) {
  return runInTransaction(db, server, status, [&]() -> Status {
    if (Status streamed = streamIntoLog(db, server, limits, request, stop); !streamed) {
      logging::Error(failure, {{"server", server.hostname}, {"error", streamed.error()}});
      return streamed;
    }
    auto fetched = FetchPackages(db, server, limits, stop);
    if (!fetched) return std::unexpected(fetched.error());
    return {};
  });
}

Request withNames(const SatelliteRequest& known, const std::vector<std::string>& names) {
  Request request = NewRequest(known);
  request.SetPayload(names);
  return request;
}

}  // namespace

Status runInTransaction(database::DbMap& db, const database::Server& server,
                        database::PackageStatus packageStatus,
                        const std::function<Status()>& action) {
  if (!action) return Fail("action cannot be nil");
  if (Status set = database::SetPackageStatus(db, server, packageStatus); !set) return set;
  struct BackToIdle {
    database::DbMap& db;
    const database::Server& server;
    ~BackToIdle() { (void)database::SetPackageStatus(db, server, database::PackageStatusIdle); }
  } idle{db, server};
  return action();
}

Result<database::ReplacedPackages> FetchPackages(database::DbMap& db,
                                                 const database::Server& server,
                                                 const Limits& limits, std::stop_token stop) {
  Connection connection(SatelliteFor(server, limits));
  Result<PlainAnswer> answer = connection.ExchangePlain(NewRequest(requests::PackagesList), stop);
  Result<std::vector<database::Package>> packages =
      !answer                ? std::unexpected(answer.error())
      : answer->body.empty() ? std::unexpected(errNoPackageList)
                             : json::Decode<std::vector<database::Package>>(answer->body);
  if (!packages) {
    logging::Warn("Failed to send request to server",
                  {{"server", server.hostname}, {"error", packages.error()}});
    if (!answer) database::MarkServerOffline(db, server);
    return std::unexpected(packages.error());
  }
  logging::Info("Received packages from server", {{"server", server.hostname}});
  return database::ReplacePackages(db, server, *packages);
}

Status InstallPackages(database::DbMap& db, const database::Server& server,
                       const std::vector<std::string>& names, const Limits& limits,
                       std::stop_token stop) {
  return runOperation(db, server, limits, withNames(requests::PackagesAdd, names),
                      database::PackageStatusInstalling, "Failed to install packages",
                      std::move(stop));
}

Status RemovePackages(database::DbMap& db, const database::Server& server,
                      const std::vector<std::string>& names, const Limits& limits,
                      std::stop_token stop) {
  return runOperation(db, server, limits, withNames(requests::PackagesRemove, names),
                      database::PackageStatusRemoving, "Failed to remove packages",
                      std::move(stop));
}

Status UpdatePackages(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop) {
  return runOperation(db, server, limits, NewRequest(requests::PackagesUpdate),
                      database::PackageStatusUpdating, "Failed to update packages",
                      std::move(stop));
}

}  // namespace skyvane::protocol
