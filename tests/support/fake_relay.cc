/*
 * Serves a relay service, built with AccessToken, on a loopback port. When populated is set, two
 * relay servers and three clients are added first. The destructor puts the service back in Serve
 * mode before Stop, so requests held by another mode end.
 */
#include "tests/support/fake_relay.h"

#include <stdexcept>

#include "lib/http/server.h"

namespace skyvane::testing {

FakeRelay::FakeRelay(bool populated)
    : service_(std::make_unique<relaysim::RelayService>(AccessToken)) {
  if (populated) {
    const int64_t first = service_->AddServer("eu-1", "relay-eu-1.test:51820", "10.8.1");
    const int64_t second = service_->AddServer("us-1", "relay-us-1.test:51820", "10.8.2");
    service_->AddClient(first, "web-1");
    service_->AddClient(first, "web-2");
    service_->AddClient(second, "db-1");
  }
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  // The server's error log is discarded, so broken exchanges leave no output.
  options.error_log = [](std::string_view) {};
  server_ = std::make_unique<http::Server>(
      std::move(options),
      [this](http::Request& r, http::ResponseWriter& w) { service_->Handle(r, w); });
  if (!server_->Start()) throw std::runtime_error("fake relay service cannot listen");
}

FakeRelay::~FakeRelay() {
  service_->SetMode(relaysim::Mode::Serve);  // lets hanging requests end
  server_->Stop();
}

std::string FakeRelay::Url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

}  // namespace skyvane::testing
