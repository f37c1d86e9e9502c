#include "base/protocol/packages.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "base/database/log.h"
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

// Counts an operation's log against its bounds; past either one the log is cut.
class LogBudget {
 public:
  explicit LogBudget(const Limits& limits) : limits_(limits) {}

  // The reason to cut the log before this line; nullopt while the line fits.
  std::optional<Error> Take(std::string_view line) {
    bytes_ += line.size();
    if (++lines_ > limits_.maxOperationLines) {
      return Error(ErrorKind::TooLarge, fmt::format("the satellite sent more than {} log lines",
                                                    limits_.maxOperationLines));
    }
    if (bytes_ > limits_.maxOperationLogBytes) {
      return Error(ErrorKind::TooLarge,
                   fmt::format("the satellite sent more than {} bytes of log lines",
                               limits_.maxOperationLogBytes));
    }
    return std::nullopt;
  }

 private:
  const Limits& limits_;
  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
};

// The last line of the log of a failed operation, so the log itself tells how it ended.
void logFailure(database::DbMap& db, const database::Server& server, const Error& why, bool cut) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  database::Log(db, server, now,
                fmt::format("{}: {}", cut ? "Log cut" : "Package operation failed", why.Text()));
}

// Sends one streaming package request; every streamed line goes into the server's log. The
// log holds every line that arrived when this returns, whatever the outcome.
Status streamIntoLog(database::DbMap& db, const database::Server& server, const Limits& limits,
                     const Request& request, std::stop_token stop) {
  StreamWatch watch(limits.operationIdleTimeout, limits.operationTimeout, std::move(stop));
  LogBudget budget(limits);
  bool cut = false;
  auto log = logging(db, server, [&](std::string_view line) {
    if (cut) return false;
    if (std::optional<Error> over = budget.Take(line)) {
      cut = true;
      watch.Fail(std::move(*over));
      return false;
    }
    watch.Activity();
    return true;
  });
  StreamingClient client = NewStreamingClient(SatelliteFor(server, limits));
  Status sent =
      client.SendStreamingRequest(request, log->Lines(), watch.Token(), EndLine::Required);
  log->Close();
  log->Wait();
  if (sent) return sent;
  Error why = watch.Reason().value_or(sent.error());
  logFailure(db, server, why, cut);
  return std::unexpected(std::move(why));
}

Request withNames(const SatelliteRequest& known, const std::vector<std::string>& names) {
  Request request = NewRequest(known);
  request.SetPayload(names);
  return request;
}

// Install, remove and update: the request, then a fresh inventory (so it is fresh before the
// status returns to idle).
Status streamThenFetch(database::DbMap& db, const database::Server& server, const Limits& limits,
                       const Request& request, std::string_view failure, std::stop_token stop) {
  if (Status streamed = streamIntoLog(db, server, limits, request, stop); !streamed) {
    logging::Error(failure, {{"server", server.hostname}, {"error", streamed.error()}});
    return streamed;
  }
  auto fetched = FetchPackages(db, server, limits, stop);
  if (!fetched) return std::unexpected(fetched.error());
  return {};
}

struct Operation {
  Request request;
  database::PackageStatus status;
  std::string_view failure;
};

Operation installOp(const std::vector<std::string>& names) {
  return {withNames(requests::PackagesAdd, names), database::PackageStatusInstalling,
          "Failed to install packages"};
}
Operation removeOp(const std::vector<std::string>& names) {
  return {withNames(requests::PackagesRemove, names), database::PackageStatusRemoving,
          "Failed to remove packages"};
}
Operation updateOp() {
  return {NewRequest(requests::PackagesUpdate), database::PackageStatusUpdating,
          "Failed to update packages"};
}

// Under a claim of its own.
Status run(database::DbMap& db, const database::Server& server, const Limits& limits,
           const Operation& op, std::stop_token stop) {
  return runInTransaction(db, server, op.status, limits, [&] {
    return streamThenFetch(db, server, limits, op.request, op.failure, stop);
  });
}

// Under the caller's claim, switched to the operation's status.
Status run(PackageClaim& claim, database::DbMap& db, const database::Server& server,
           const Limits& limits, const Operation& op, std::stop_token stop) {
  if (Status switched = claim.Switch(op.status); !switched) return switched;
  return streamThenFetch(db, server, limits, op.request, op.failure, stop);
}

}  // namespace

Status runInTransaction(database::DbMap& db, const database::Server& server,
                        database::PackageStatus packageStatus, const Limits& limits,
                        const std::function<Status()>& action) {
  if (!action) return Fail("action cannot be nil");
  auto claim = PackageClaim::Take(db, server, packageStatus, limits);
  if (!claim) return std::unexpected(claim.error());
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
  return run(db, server, limits, installOp(names), std::move(stop));
}

Status RemovePackages(database::DbMap& db, const database::Server& server,
                      const std::vector<std::string>& names, const Limits& limits,
                      std::stop_token stop) {
  return run(db, server, limits, removeOp(names), std::move(stop));
}

Status UpdatePackages(database::DbMap& db, const database::Server& server, const Limits& limits,
                      std::stop_token stop) {
  return run(db, server, limits, updateOp(), std::move(stop));
}

Status InstallPackages(PackageClaim& claim, database::DbMap& db, const database::Server& server,
                       const std::vector<std::string>& names, const Limits& limits,
                       std::stop_token stop) {
  return run(claim, db, server, limits, installOp(names), std::move(stop));
}

Status RemovePackages(PackageClaim& claim, database::DbMap& db, const database::Server& server,
                      const std::vector<std::string>& names, const Limits& limits,
                      std::stop_token stop) {
  return run(claim, db, server, limits, removeOp(names), std::move(stop));
}

Status UpdatePackages(PackageClaim& claim, database::DbMap& db, const database::Server& server,
                      const Limits& limits, std::stop_token stop) {
  return run(claim, db, server, limits, updateOp(), std::move(stop));
}

}  // namespace skyvane::protocol
