#pragma once

// The client of the relay VPN's management API: the relay clients of every relay server, the
// client assigned to a server and that client's WireGuard configuration. Every request carries
// the access token as a bearer token and has a time limit; no state is kept between calls.
//
//   auto clients = relay::GetAllRelayClients(relay::OptionsFrom(config), r.stop);
//   if (auto filled = relay::FillRelayClientForServer(options, server); !filled &&
//       !relay::IsNoRelayClient(filled.error())) ...

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::http {
struct ClientRequest;
}

namespace skyvane::relay {

struct Options {
  std::string server;       // RELAY_VPN_SERVER, without a trailing slash
  std::string accessToken;  // RELAY_VPN_SERVER_ACCESS_TOKEN; only ever in the Authorization header
  std::string caFile;       // trusted authorities (SSL_CERT_FILE); empty: the system's store
  // One request, connect to last byte. The listing makes one request per relay server and is
  // bounded as a whole by listTimeout, so a slow relay service holds no console request long.
  std::chrono::milliseconds requestTimeout = config::Relay{}.requestTimeout;
  std::chrono::milliseconds listTimeout = config::Relay{}.listTimeout;
  // A client list of 10,000 clients is about 3 MiB; a configuration is well below 4 KiB.
  std::size_t maxListBytes = std::size_t{16} << 20;
  std::size_t maxItemBytes = std::size_t{1} << 20;
};

inline Options OptionsFrom(const config::Config& config) {
  return Options{.server = config.relay.server,
                 .accessToken = config.relay.accessToken,
                 .caFile = config.sslCertFile,
                 .requestTimeout = config.relay.requestTimeout,
                 .listTimeout = config.relay.listTimeout};
}

// "server has no relay client": the server lacks one of its two relay ids. Kind NotFound, which
// no other failure of this client carries.
Error ErrNoRelayClient();
bool IsNoRelayClient(const Error& error);

// A GET of RELAY_VPN_SERVER + "/" + path with the bearer token and JSON content headers.
http::ClientRequest getRelayApiRequest(const Options& options, std::string_view path);

// The clients of every relay server, relay server by relay server in the order of the answers.
// One relay server whose clients cannot be listed fails the whole listing.
Result<std::vector<database::RelayClient>> GetAllRelayClients(const Options& options,
                                                              std::stop_token stop = {});

// Fetches the server's relay client into server.relayClient.
Status FillRelayClientForServer(const Options& options, database::Server& server,
                                std::stop_token stop = {});

// The WireGuard configuration of the server's relay client, exactly as the relay delivered it.
Result<std::string> GetRelayClientConfig(const Options& options, const database::Server& server,
                                         std::stop_token stop = {});

}  // namespace skyvane::relay
