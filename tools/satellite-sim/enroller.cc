#include "tools/satellite-sim/enroller.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "base/logging/logging.h"
#include "lib/http/client.h"
#include "lib/json/json.h"
#include "lib/sync/stop.h"
#include "lib/sync/task_pool.h"

namespace skyvane::sim {
namespace {

constexpr std::string_view EnrollPath = "/api/server/enroll";

std::string enrollUrl(std::string_view serverUrl) {
  std::string url(serverUrl);
  while (url.ends_with('/')) url.pop_back();
  return url + std::string(EnrollPath);
}

}  // namespace

Enrollment EnrollmentOf(const Identity& identity) {
  return {identity.machineId, identity.hoster, identity.token, identity.address,
          static_cast<uint16_t>(identity.port)};
}

Result<EnrollOutcome> Enroll(const EnrollOptions& options, const Identity& identity,
                             std::stop_token stop) {
  http::ClientRequest request;
  request.method = "POST";
  request.url = enrollUrl(options.serverUrl);
  request.headers = {{"Authorization", "Bearer " + options.registrationKey},
                     {"Content-Type", "application/json"}};
  request.body = json::Encode(EnrollmentOf(identity));
  request.timeout = options.requestTimeout;
  request.max_body_bytes = std::size_t{16} << 20;  // the enrolled server's whole document
  request.stop = stop;

  const auto giveUp = std::chrono::steady_clock::now() + options.reachWait;
  while (true) {
    Result<http::ClientResponse> response = http::Do(request);
    if (response) {
      if (response->status == 204) return EnrollOutcome::Enrolled;
      if (response->status == 500 && response->body.find("duplicate key") != std::string::npos) {
        return EnrollOutcome::AlreadyEnrolled;
      }
      std::string body = response->body.substr(0, 200);
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
      return Fail(fmt::format("enrolment answered {}{}{}", response->status,
                              body.empty() ? "" : ": ", body));
    }
    if (std::chrono::steady_clock::now() >= giveUp || stop.stop_requested()) {
      return std::unexpected(response.error());
    }
    sync::SleepFor(std::chrono::seconds(1), stop);
  }
}

EnrollSummary EnrollAll(const EnrollOptions& options, const std::vector<Identity>& identities,
                        std::stop_token stop) {
  std::atomic<std::size_t> enrolled{0}, already{0}, failed{0};
  {
    sync::TaskPool pool(options.concurrency, options.concurrency * 4);
    for (const Identity& identity : identities) {
      pool.Submit([&] {
        if (stop.stop_requested()) return;
        Result<EnrollOutcome> outcome = Enroll(options, identity, stop);
        if (!outcome) {
          logging::Error("Failed to enroll server",
                         {{"server", identity.hostname}, {"error", outcome.error()}});
          ++failed;
        } else if (*outcome == EnrollOutcome::Enrolled) {
          ++enrolled;
        } else {
          ++already;
        }
      });
    }
    pool.Wait();
  }
  return {enrolled.load(), already.load(), failed.load()};
}

}  // namespace skyvane::sim
