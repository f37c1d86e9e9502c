#pragma once

// The relay VPN service on loopback for tests (tools/relay-sim holds the service itself): two
// relay servers with clients, and the ways a broken relay answers (refusal, garbage, silence).
//
//   FakeRelay relay;
//   config.relay.server = relay.Url();
//   config.relay.accessToken = FakeRelay::AccessToken;
//   relay.Service().SetMode(relaysim::Mode::Hang);

#include <memory>
#include <string>

#include "tools/relay-sim/relay_service.h"

namespace skyvane::http {
class Server;
}

namespace skyvane::testing {

class FakeRelay {
 public:
  static constexpr const char* AccessToken = "relay-access-token-5ecret";

  // Relay server 1 with clients 1 and 2, relay server 2 with client 1; no relay servers at all
  // when `populated` is false.
  explicit FakeRelay(bool populated = true);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  relaysim::RelayService& Service() { return *service_; }
  // "http://127.0.0.1:<port>": the RELAY_VPN_SERVER.
  std::string Url() const;

 private:
  std::unique_ptr<relaysim::RelayService> service_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace skyvane::testing
