#include "base/relay/api.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "lib/http/client.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::relay {
namespace {

using Clock = std::chrono::steady_clock;

// One entry of the relay server list; the other keys of the answer are ignored.
struct relayServer {
  int64_t id = 0;
};
SKYVANE_RECORD(relayServer, SKYVANE_FIELD(relayServer, id, "-", "id"));

// "500 Internal Server Error": the code and its reason phrase, as the error texts show them.
std::string statusLine(int status) {
  const std::string_view reason = http::StatusText(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// The body of a 200 answer. `failure` is the text of any other status ("failed to fetch relay
// servers").
Result<std::string> fetch(http::ClientRequest request, std::string_view failure) {
  Result<http::ClientResponse> response = http::Do(request);
  if (!response) return std::unexpected(response.error());
  if (response->status != http::StatusOK) {
    return Fail(ErrorKind::Unavailable,
                fmt::format("{}: {}", failure, statusLine(response->status)));
  }
  return std::move(response->body);
}

// The parser's own message may quote bytes of the answer, and an answer that goes wrong may
// hold key material: the error names only what did not decode.
template <class T>
Result<T> decode(const std::string& body, std::string_view what) {
  Result<T> value = json::Decode<T>(body);
  if (!value) return Fail(ErrorKind::Protocol, fmt::format("undecodable {} from the relay", what));
  return value;
}

std::optional<std::string> clientPath(const database::Server& server) {
  if (!server.relayServerId || !server.relayClientId) return std::nullopt;
  return fmt::format("api/management/server/{}/client/{}", *server.relayServerId,
                     *server.relayClientId);
}

// The listing's requests share one deadline.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(Clock::now() + limit) {}
  std::optional<std::chrono::milliseconds> Left(std::chrono::milliseconds cap) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    return std::min(left, cap);
  }

 private:
  Clock::time_point end_;
};

Result<std::string> fetchListed(const Options& options, const Deadline& deadline,
                                const std::string& path, std::string_view failure,
                                std::stop_token stop) {
  auto timeout = deadline.Left(options.requestTimeout);
  if (!timeout) return Fail(ErrorKind::TimedOut, "listing the relay clients took too long");
  http::ClientRequest request = getRelayApiRequest(options, path);
  request.timeout = *timeout;
  request.max_body_bytes = options.maxListBytes;
  request.stop = std::move(stop);
  return fetch(std::move(request), failure);
}

}  // namespace

Error ErrNoRelayClient() { return Error(ErrorKind::NotFound, "server has no relay client"); }

bool IsNoRelayClient(const Error& error) { return error.Is(ErrorKind::NotFound); }

http::ClientRequest getRelayApiRequest(const Options& options, std::string_view path) {
  return http::ClientRequest{
      .method = "GET",
      .url = fmt::format("{}/{}", options.server, path),
      .headers = {{"Authorization", "Bearer " + options.accessToken},
                  {"Content-Type", "application/json"},
                  {"Accept", "application/json"}},
      .body = "",
      .timeout = options.requestTimeout,
      .ca_file = options.caFile,
      .max_body_bytes = options.maxItemBytes,
      .stop = {},
  };
}

Result<std::vector<database::RelayClient>> GetAllRelayClients(const Options& options,
                                                              std::stop_token stop) {
  const Deadline deadline(options.listTimeout);
  auto body = fetchListed(options, deadline, "api/management/server",
                          "failed to fetch relay servers", stop);
  if (!body) return std::unexpected(body.error());
  auto servers = decode<std::vector<relayServer>>(*body, "relay server list");
  if (!servers) return std::unexpected(servers.error());

  std::vector<database::RelayClient> clients;
  for (const relayServer& server : *servers) {
    auto listed =
        fetchListed(options, deadline, fmt::format("api/management/server/{}/client", server.id),
                    "failed to fetch relay clients", stop);
    if (!listed) return std::unexpected(listed.error());
    auto some = decode<std::vector<database::RelayClient>>(*listed, "relay client list");
    if (!some) return std::unexpected(some.error());
    std::move(some->begin(), some->end(), std::back_inserter(clients));
  }
  return clients;
}

Status FillRelayClientForServer(const Options& options, database::Server& server,
                                std::stop_token stop) {
  const auto path = clientPath(server);
  if (!path) return std::unexpected(ErrNoRelayClient());
  http::ClientRequest request = getRelayApiRequest(options, *path);
  request.stop = std::move(stop);
  auto body = fetch(std::move(request), "failed to fetch relay client");
  if (!body) return std::unexpected(body.error());
  auto client = decode<database::RelayClient>(*body, "relay client");
  if (!client) return std::unexpected(client.error());
  server.relayClient = std::move(*client);
  return {};
}

Result<std::string> GetRelayClientConfig(const Options& options, const database::Server& server,
                                         std::stop_token stop) {
  const auto path = clientPath(server);
  if (!path) return std::unexpected(ErrNoRelayClient());
  http::ClientRequest request = getRelayApiRequest(options, *path + "/config");
  request.stop = std::move(stop);
  return fetch(std::move(request), "failed to fetch relay client config");
}

}  // namespace skyvane::relay
