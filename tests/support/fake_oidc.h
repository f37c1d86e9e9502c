#pragma once

// An OpenID Connect provider on loopback for tests: a discovery document and RFC 7662 token
// introspection that checks the client's Basic credentials, answers tokens as active or not,
// can fail with a server error, and records every request it receives.
//
//   FakeOidc provider;
//   provider.SetClient("skyvane-server", "s3cret");
//   provider.AddActiveToken("operator-token");
//   setenv("OIDC_ISSUER", provider.Issuer().c_str(), 1);

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace skyvane::http {
class Server;
}

namespace skyvane::testing {

struct OidcRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string contentType;
  std::string body;
  // For introspection: the client id and secret after Basic and form decoding, and the token.
  std::string clientId;
  std::string clientSecret;
  std::string token;
};

class FakeOidc {
 public:
  FakeOidc();  // listens on 127.0.0.1 at a free port
  ~FakeOidc();
  FakeOidc(const FakeOidc&) = delete;
  FakeOidc& operator=(const FakeOidc&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string Issuer() const;

  // The client credentials introspection accepts (default "skyvane-server" / "secret"); other
  // credentials are answered 401 as a provider does.
  void SetClient(std::string id, std::string secret);
  // Tokens answered {"active":true,...}; every other token is {"active":false}.
  void AddActiveToken(std::string token);
  // Answer every introspection with this status and an error body (0 returns to normal).
  void FailIntrospection(int status);
  // Discovery document changes, for start-up failures.
  void OmitTokenEndpoint();
  void AnnounceIssuer(std::string issuer);

  std::vector<OidcRequest> Requests() const;
  std::size_t IntrospectionCount() const;
  void ClearRequests();

 private:
  void serve(const std::string& method, const std::string& path, const std::string& authorization,
             const std::string& contentType, const std::string& body, int& status,
             std::string& answer);

  mutable std::mutex mu_;
  std::string clientId_ = "skyvane-server";
  std::string clientSecret_ = "secret";
  std::set<std::string> active_;
  int failStatus_ = 0;
  bool omitTokenEndpoint_ = false;
  std::string announcedIssuer_;
  std::vector<OidcRequest> requests_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace skyvane::testing
