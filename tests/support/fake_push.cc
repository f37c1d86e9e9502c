/*
 * Builds a push service around a freshly generated RSA key, serves it on a loopback port, and
 * writes a service-account document whose token URL names that port. The server must start before
 * the document is written, because the URL needs the port. The destructor switches the service to
 * delivering before Stop, so the requests it holds end and Stop can return, and it then removes
 * the document.
 */
#include "tests/support/fake_push.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "lib/http/server.h"

namespace skyvane::testing {

FakePush::FakePush() {
  auto pem = pushsim::NewRsaKeyPem();
  if (!pem) throw std::runtime_error(pem.error().Text());
  privateKeyPem_ = *pem;
  auto key = pushsim::PublicKeyOf(privateKeyPem_);
  if (!key) throw std::runtime_error(key.error().Text());
  service_ = std::make_unique<pushsim::PushService>(*key, "push@skyvane-test.invalid");

  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  server_ = std::make_unique<http::Server>(
      std::move(options),
      [this](http::Request& r, http::ResponseWriter& w) { service_->Handle(r, w); });
  if (!server_->Start()) throw std::runtime_error("fake push service cannot listen");

  // mkstemp creates the file under a unique name. Its descriptor is closed and the path reopened
  // by ofstream, which truncates the file before writing.
  char path[] = "/tmp/skyvane-service-account-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot create the service-account document");
  ::close(fd);
  credentialsFile_ = path;
  std::ofstream(credentialsFile_) << pushsim::ServiceAccountDocument(
      "skyvane-test", "push@skyvane-test.invalid", ApiUrl() + "/token", privateKeyPem_);
}

FakePush::~FakePush() {
  service_->SetSendMode(pushsim::SendMode::Deliver);  // lets hanging requests end
  server_->Stop();
  std::remove(credentialsFile_.c_str());
}

std::string FakePush::ApiUrl() const {
  return "http://127.0.0.1:" + std::to_string(server_->Port());
}

}  // namespace skyvane::testing
