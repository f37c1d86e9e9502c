#include "tools/relay-sim/relay_service.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/http/status.h"

namespace skyvane::relaysim {
namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string randomKey() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  return base64(bytes, sizeof bytes);
}

// Path segments after "/api/management/server": {}, {"3", "client"}, {"3", "client", "7"}, ...
std::optional<std::vector<std::string_view>> managementPath(std::string_view path) {
  constexpr std::string_view prefix = "/api/management/server";
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    if (path.front() != '/') return std::nullopt;
    path.remove_prefix(1);
    const auto end = std::min(path.find('/'), path.size());
    parts.push_back(path.substr(0, end));
    path.remove_prefix(end);
  }
  return parts;
}

std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

nlohmann::json clientJson(const RelayClient& c) {
  return {{"id", c.id},
          {"name", c.name},
          {"publicKey", c.keys.publicKey},
          {"privateKey", c.keys.privateKey},
          {"presharedKey", c.presharedKey},
          {"relayServerId", c.relayServerId},
          {"allocatedIp", c.allocatedIp},
          {"allowedIp", c.allowedIp},
          {"enabled", c.enabled}};
}

ServiceAnswer jsonAnswer(const nlohmann::json& doc) {
  return {http::StatusOK, "application/json", doc.dump() + "\n"};
}

}  // namespace

WireguardKeys NewWireguardKeys() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return {};
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
  unsigned char priv[32], pub[32];
  std::size_t privSize = sizeof priv, pubSize = sizeof pub;
  if (EVP_PKEY_get_raw_private_key(key.get(), priv, &privSize) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), pub, &pubSize) != 1) {
    return {};
  }
  return {.privateKey = base64(priv, privSize), .publicKey = base64(pub, pubSize)};
}

RelayService::RelayService(std::string accessToken) : accessToken_(std::move(accessToken)) {}

RelayService::~RelayService() {
  std::lock_guard lock(mu_);
  closing_ = true;
  changed_.notify_all();
}

int64_t RelayService::AddServer(std::string name, std::string endpoint, std::string network) {
  std::lock_guard lock(mu_);
  const int64_t id = static_cast<int64_t>(servers_.size()) + 1;
  servers_.push_back(RelayServer{.id = id,
                                 .name = std::move(name),
                                 .endpoint = std::move(endpoint),
                                 .network = std::move(network),
                                 .keys = NewWireguardKeys(),
                                 .clients = {}});
  return id;
}

std::optional<int64_t> RelayService::AddClient(int64_t relayServerId, std::string name) {
  std::lock_guard lock(mu_);
  if (server(relayServerId) == nullptr) return std::nullopt;
  RelayServer& s = servers_[static_cast<std::size_t>(relayServerId - 1)];
  const int64_t id = static_cast<int64_t>(s.clients.size()) + 1;
  s.clients.push_back(RelayClient{.id = id,
                                  .name = std::move(name),
                                  .keys = NewWireguardKeys(),
                                  .presharedKey = randomKey(),
                                  .relayServerId = relayServerId,
                                  .allocatedIp = s.network + "." + std::to_string(id + 1),
                                  .allowedIp = s.network + ".0/24",
                                  .enabled = true});
  return id;
}

bool RelayService::RotateKeys(int64_t relayServerId, int64_t clientId) {
  std::lock_guard lock(mu_);
  auto* c = const_cast<RelayClient*>(client(relayServerId, clientId));
  if (c == nullptr) return false;
  c->keys = NewWireguardKeys();
  c->presharedKey = randomKey();
  return true;
}

std::optional<std::string> RelayService::Config(int64_t relayServerId, int64_t clientId) const {
  std::lock_guard lock(mu_);
  const RelayClient* c = client(relayServerId, clientId);
  if (c == nullptr) return std::nullopt;
  return config(*server(relayServerId), *c);
}

std::optional<RelayClient> RelayService::Client(int64_t relayServerId, int64_t clientId) const {
  std::lock_guard lock(mu_);
  const RelayClient* c = client(relayServerId, clientId);
  if (c == nullptr) return std::nullopt;
  return *c;
}

std::vector<RelayServer> RelayService::Servers() const {
  std::lock_guard lock(mu_);
  return servers_;
}

void RelayService::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
  changed_.notify_all();
}

void RelayService::FailClientList(int64_t relayServerId, int status) {
  std::lock_guard lock(mu_);
  if (status == 0) {
    failingLists_.erase(relayServerId);
  } else {
    failingLists_[relayServerId] = status;
  }
}

std::vector<ReceivedRequest> RelayService::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

const RelayServer* RelayService::server(int64_t id) const {
  if (id < 1 || id > static_cast<int64_t>(servers_.size())) return nullptr;
  return &servers_[static_cast<std::size_t>(id - 1)];
}

const RelayClient* RelayService::client(int64_t serverId, int64_t clientId) const {
  const RelayServer* s = server(serverId);
  if (s == nullptr || clientId < 1 || clientId > static_cast<int64_t>(s->clients.size())) {
    return nullptr;
  }
  return &s->clients[static_cast<std::size_t>(clientId - 1)];
}

std::string RelayService::config(const RelayServer& s, const RelayClient& c) const {
  return "[Interface]\n"
         "PrivateKey = " +
         c.keys.privateKey +
         "\n"
         "Address = " +
         c.allocatedIp +
         "/32\n"
         "\n"
         "[Peer]\n"
         "PublicKey = " +
         s.keys.publicKey +
         "\n"
         "PresharedKey = " +
         c.presharedKey +
         "\n"
         "AllowedIPs = " +
         c.allowedIp +
         "\n"
         "Endpoint = " +
         s.endpoint +
         "\n"
         "PersistentKeepalive = 25\n";
}

void RelayService::Handle(http::Request& r, http::ResponseWriter& w) {
  std::unique_lock lock(mu_);
  requests_.push_back({.path = r.path, .authorization = r.headers.Get("Authorization")});
  if (mode_ == Mode::Hang) {
    changed_.wait(lock, r.stop, [this] { return mode_ != Mode::Hang || closing_; });
    if (r.stop.stop_requested() || closing_) return;
  }
  ServiceAnswer a;
  switch (mode_) {
    case Mode::Refuse:
      a = {http::StatusServiceUnavailable, "text/plain", "relay unavailable\n"};
      break;
    case Mode::Garbage:
      a = {http::StatusOK, "application/json", "<html>relay</html>"};
      break;
    default:
      a = serve(r);
  }
  lock.unlock();  // a slow reader holds up no other caller
  w.Header().Set("Content-Type", a.contentType);
  w.WriteHeader(a.status);
  w.Write(a.body);
}

ServiceAnswer RelayService::serve(const http::Request& r) const {
  const ServiceAnswer notFound{http::StatusNotFound, "application/json",
                               "{\"message\":\"not found\"}\n"};
  if (accessToken_.empty() || r.headers.Get("Authorization") != "Bearer " + accessToken_) {
    return {http::StatusUnauthorized, "application/json", "{\"message\":\"unauthorized\"}\n"};
  }
  const auto parts = managementPath(r.path);
  if (r.method != "GET" || !parts) return notFound;
  if (parts->empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const RelayServer& s : servers_) {
      list.push_back({{"id", s.id},
                      {"name", s.name},
                      {"endpoint", s.endpoint},
                      {"publicKey", s.keys.publicKey}});
    }
    return jsonAnswer(list);
  }
  const auto serverId = number((*parts)[0]);
  const RelayServer* s = serverId ? server(*serverId) : nullptr;
  if (s == nullptr || parts->size() < 2 || (*parts)[1] != "client") return notFound;
  if (parts->size() == 2) {
    if (auto failing = failingLists_.find(s->id); failing != failingLists_.end()) {
      return {failing->second, "text/plain", "failing\n"};
    }
    nlohmann::json list = nlohmann::json::array();
    for (const RelayClient& c : s->clients) list.push_back(clientJson(c));
    return jsonAnswer(list);
  }
  const auto clientId = number((*parts)[2]);
  const RelayClient* c = clientId ? client(s->id, *clientId) : nullptr;
  if (c == nullptr || parts->size() > 4) return notFound;
  if (parts->size() == 3) return jsonAnswer(clientJson(*c));
  if ((*parts)[3] != "config") return notFound;
  return {http::StatusOK, "text/plain; charset=utf-8", config(*s, *c)};
}

}  // namespace skyvane::relaysim
