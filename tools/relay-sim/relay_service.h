#pragma once

// A stand-in for the relay VPN service, for local runs and tests: relay servers with WireGuard
// clients (fresh X25519 keys, addresses from the server's network) behind the read-only
// management API that the control plane uses. Every request must carry the access token.
//
//   RelayService relay("access-token");
//   const int64_t server = relay.AddServer("eu-1", "relay-eu-1.local:51820", "10.8.1");
//   relay.AddClient(server, "web-1");
//   http::Server http(options, [&relay](auto& r, auto& w) { relay.Handle(r, w); });
//
// Routes (GET): /api/management/server, /api/management/server/{id}/client,
// /api/management/server/{id}/client/{clientId}, and .../config (the wg-quick text).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/http/request.h"
#include "lib/http/response_writer.h"

namespace skyvane::relaysim {

struct WireguardKeys {
  std::string privateKey;  // Base64 of 32 bytes, as wg genkey writes it
  std::string publicKey;
};
// A fresh X25519 key pair; empty texts when the system has no randomness to give.
WireguardKeys NewWireguardKeys();

struct RelayClient {
  int64_t id = 0;
  std::string name;
  WireguardKeys keys;
  std::string presharedKey;
  int64_t relayServerId = 0;
  std::string allocatedIp;
  std::string allowedIp;
  bool enabled = true;
};

struct RelayServer {
  int64_t id = 0;
  std::string name;
  std::string endpoint;  // host:port the clients dial
  std::string network;   // first three octets of the /24 the clients live in, "10.8.1"
  WireguardKeys keys;
  std::vector<RelayClient> clients;
};

// How the service answers, for the tests of its callers.
enum class Mode {
  Serve,    // the management API as it should be
  Refuse,   // 503 to everything
  Garbage,  // 200 with a body that is no JSON
  Hang,     // no answer until the mode changes or the caller goes away
};

struct ReceivedRequest {
  std::string path;
  std::string authorization;
};

// One answer, computed under the service's lock and written after it.
struct ServiceAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
};

class RelayService {
 public:
  explicit RelayService(std::string accessToken);
  ~RelayService();  // lets hanging requests end
  RelayService(const RelayService&) = delete;
  RelayService& operator=(const RelayService&) = delete;

  void Handle(http::Request& r, http::ResponseWriter& w);

  // A relay server with the next id; its clients get addresses network.2 upwards.
  int64_t AddServer(std::string name, std::string endpoint, std::string network);
  // A client of the relay server with the next id there; nullopt when there is no such server.
  std::optional<int64_t> AddClient(int64_t relayServerId, std::string name);
  // New keys for the client, as after a rotation at the relay; false when there is no client.
  bool RotateKeys(int64_t relayServerId, int64_t clientId);

  // The client's wg-quick configuration; nullopt when there is no such client.
  std::optional<std::string> Config(int64_t relayServerId, int64_t clientId) const;
  std::optional<RelayClient> Client(int64_t relayServerId, int64_t clientId) const;
  std::vector<RelayServer> Servers() const;

  void SetMode(Mode mode);
  // The client list of that relay server answers this status (0: answers normally again).
  void FailClientList(int64_t relayServerId, int status);
  std::vector<ReceivedRequest> Requests() const;

 private:
  ServiceAnswer serve(const http::Request& r) const;
  const RelayServer* server(int64_t id) const;
  const RelayClient* client(int64_t serverId, int64_t clientId) const;
  std::string config(const RelayServer& server, const RelayClient& client) const;

  const std::string accessToken_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::vector<RelayServer> servers_;
  std::map<int64_t, int> failingLists_;
  std::vector<ReceivedRequest> requests_;
  Mode mode_ = Mode::Serve;
  bool closing_ = false;
};

}  // namespace skyvane::relaysim
