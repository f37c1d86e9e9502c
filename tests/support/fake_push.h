#pragma once

// The push service on loopback for tests: a token endpoint that checks each JWT assertion's
// signature with the service account's public key, and a send endpoint that records the
// messages (tools/push-sim holds the service itself). Each instance makes a fresh RSA key and
// writes a service-account document naming its token endpoint.
//
//   FakePush push;
//   config.push.credentialsFile = push.CredentialsFile();
//   config.push.apiUrl = push.ApiUrl();
//   ... send ...
//   auto messages = push.Service().WaitForMessages(1, std::chrono::seconds(10));

#include <memory>
#include <string>

#include "tools/push-sim/push_service.h"

namespace skyvane::http {
class Server;
}

namespace skyvane::testing {

class FakePush {
 public:
  FakePush();
  ~FakePush();
  FakePush(const FakePush&) = delete;
  FakePush& operator=(const FakePush&) = delete;

  pushsim::PushService& Service() { return *service_; }
  // "http://127.0.0.1:<port>": the FCM_API_URL.
  std::string ApiUrl() const;
  // Path of the service-account document (project "skyvane-test").
  const std::string& CredentialsFile() const { return credentialsFile_; }
  // The document's private key in PEM, to look for it where it must not appear.
  const std::string& PrivateKeyPem() const { return privateKeyPem_; }

 private:
  std::string privateKeyPem_;
  std::string credentialsFile_;
  std::unique_ptr<pushsim::PushService> service_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace skyvane::testing
