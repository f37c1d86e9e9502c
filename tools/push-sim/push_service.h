#pragma once

// A stand-in for the push service, for local runs and tests: an OAuth 2.0 token endpoint that
// accepts only JWT-bearer assertions signed RS256 with the service account's key, and the HTTP v1
// send endpoint, which takes only the access tokens it issued and records every message.
//
//   PushService push(publicKey, "skyvane@local.iam");
//   http::Server server(options, [&push](auto& r, auto& w) { push.Handle(r, w); });
//
// Routes: POST /token, POST /v1/projects/{project}/messages:send.

#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/http/request.h"
#include "lib/http/response_writer.h"

namespace skyvane::pushsim {

struct PushMessage {
  std::string project;
  std::string token;
  std::map<std::string, std::string> data;
  bool dataOnly = true;  // nothing but token and data in the message
};

// How the send endpoint behaves.
enum class SendMode {
  Deliver,   // 200 with the message's name
  Refuse,    // 503
  Garbage,   // 200 with a body that is no JSON
  Hang,      // no answer until the client gives up
  NotFound,  // 404 NOT_FOUND without a messaging error code, as for a wrong project or address
};

class PushService {
 public:
  PushService(std::shared_ptr<EVP_PKEY> publicKey, std::string clientEmail);
  ~PushService();

  void Handle(http::Request& r, http::ResponseWriter& w);

  void SetSendMode(SendMode mode);
  // Device tokens the service answers 404 NOT_FOUND with the error code UNREGISTERED, as for an
  // uninstalled app.
  void Unregister(const std::string& deviceToken);
  // Called for every delivered message, outside the service's lock.
  void OnMessage(std::function<void(const PushMessage&)> callback);

  std::vector<PushMessage> Messages() const;
  // Waits (at most `limit`) until at least `count` messages were delivered.
  std::vector<PushMessage> WaitForMessages(std::size_t count,
                                           std::chrono::milliseconds limit) const;
  int TokenRequests() const;
  int RejectedAssertions() const;
  int SendRequests() const;

 private:
  void token(http::Request& r, http::ResponseWriter& w);
  void send(http::Request& r, http::ResponseWriter& w, const std::string& project);
  Status checkAssertion(const std::string& assertion) const;

  const std::shared_ptr<EVP_PKEY> publicKey_;
  const std::string clientEmail_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  SendMode mode_ = SendMode::Deliver;
  std::set<std::string> unregistered_;
  std::set<std::string> issued_;
  std::vector<PushMessage> messages_;
  std::function<void(const PushMessage&)> onMessage_;
  int tokenRequests_ = 0;
  int rejectedAssertions_ = 0;
  int sendRequests_ = 0;
  bool closing_ = false;
};

// The public half of the key in a PEM private key (as the service-account document holds it).
Result<std::shared_ptr<EVP_PKEY>> PublicKeyOf(const std::string& privateKeyPem);

// A fresh 2048-bit RSA key as PKCS #8 PEM.
Result<std::string> NewRsaKeyPem();

// A service-account document for `privateKeyPem` whose token_uri is `tokenUri`.
std::string ServiceAccountDocument(const std::string& projectId, const std::string& clientEmail,
                                   const std::string& tokenUri, const std::string& privateKeyPem);

// A fresh device token of the form the push service hands to an app: an installation id of 22
// URL-safe Base64 characters, a colon, then "APA91b" and 134 more (163 characters in all).
std::string NewDeviceToken();

}  // namespace skyvane::pushsim
