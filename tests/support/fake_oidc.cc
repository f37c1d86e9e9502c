/*
 * Runs a loopback HTTP server whose handler passes each request to serve, which records it and
 * builds a JSON answer under mu_, the same mutex every setter takes. A GET of the discovery path
 * gets a document built from the current port and settings. A POST to the introspection path
 * decodes the Basic credentials and the form token, then answers with the forced failure status,
 * with 401 for other credentials, or with active or inactive. Every other method and path gets
 * 404. Settings apply from the next request on, since serve reads them each time.
 */
#include "tests/support/fake_oidc.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "lib/http/request.h"
#include "lib/http/server.h"

namespace skyvane::testing {
namespace {

constexpr std::string_view introspectionPath = "/oauth/v2/introspect";

// Each alphabet character adds 6 bits to buffer, and every 8 collected bits emit one byte, so four
// characters give three bytes. An '=' ends the input, so three characters before it give 18 bits
// and two bytes. Any other character outside the alphabet makes the whole result empty, which has
// no colon, so no credentials are recorded.
std::string base64Decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) return {};
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Form decoding of one value: '+' is a space, %XX a byte.
std::string formDecode(std::string_view text) {
  // The dummy key lets the query parser apply its '+' and %XX rules to a lone value.
  auto parsed = http::QueryValues::Parse("v=" + std::string(text));
  return parsed.Get("v");
}

}  // namespace

FakeOidc::FakeOidc() {
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  // The handler runs on the server's threads. serve fills status and answer, which start as 200
  // and empty, and every response is labelled JSON.
  server_ = std::make_unique<http::Server>(
      std::move(options), [this](http::Request& r, http::ResponseWriter& w) {
        int status = 200;
        std::string answer;
        serve(r.method, r.path, r.Header("Authorization"), r.Header("Content-Type"), r.body, status,
              answer);
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(status);
        w.Write(answer);
      });
  // Throwing keeps a fake that has no socket out of the test.
  if (!server_->Start()) throw std::runtime_error("fake OpenID Connect provider cannot listen");
}

FakeOidc::~FakeOidc() { server_->Stop(); }

// The port comes from the running server, so the discovery URLs built from it are right only after
// Start.
std::string FakeOidc::Issuer() const { return fmt::format("http://127.0.0.1:{}", server_->Port()); }

void FakeOidc::serve(const std::string& method, const std::string& path,
                     const std::string& authorization, const std::string& contentType,
                     const std::string& body, int& status, std::string& answer) {
  std::lock_guard lock(mu_);
  // Every request is recorded first, 404s included, and seen is filled in further down. The
  // reference stays valid because mu_ is held until serve returns, so nothing else can append
  // meanwhile.
  OidcRequest& seen = requests_.emplace_back(
      OidcRequest{method, path, authorization, contentType, body, {}, {}, {}});

  if (method == "GET" && path == "/.well-known/openid-configuration") {
    // An announced issuer replaces only the issuer field, while the endpoints still point at this
    // server.
    nlohmann::json doc = {
        {"issuer", announcedIssuer_.empty() ? Issuer() : announcedIssuer_},
        {"authorization_endpoint", Issuer() + "/oauth/v2/authorize"},
        {"introspection_endpoint", Issuer() + std::string(introspectionPath)},
        {"jwks_uri", Issuer() + "/oauth/v2/keys"},
    };
    if (!omitTokenEndpoint_) doc["token_endpoint"] = Issuer() + "/oauth/v2/token";
    answer = doc.dump();
    return;
  }
  // Only a POST to the introspection path goes on, so a GET of it gets 404.
  if (method != "POST" || path != introspectionPath) {
    status = 404;
    answer = R"({"error":"not_found"})";
    return;
  }

  // The credentials are recorded only for a Basic header whose decoded text has a colon. Otherwise
  // clientId and clientSecret stay empty, and the check below answers 401 unless the configured id
  // and secret are both empty.
  if (authorization.starts_with("Basic ")) {
    const std::string pair = base64Decode(std::string_view(authorization).substr(6));
    const auto colon = pair.find(':');
    if (colon != std::string::npos) {
      // Each half is form-decoded after the split, so a %3A inside the id stays part of the id.
      seen.clientId = formDecode(pair.substr(0, colon));
      seen.clientSecret = formDecode(pair.substr(colon + 1));
    }
  }
  // The token is recorded even when the answer below is a failure.
  seen.token = http::QueryValues::Parse(body).Get("token");
  // Order of checks: a forced failure wins over bad credentials, and the credentials are checked
  // before the token.
  if (failStatus_ != 0) {
    status = failStatus_;
    answer = R"({"error":"server_error"})";
  } else if (seen.clientId != clientId_ || seen.clientSecret != clientSecret_) {
    status = 401;
    answer = R"({"error":"invalid_client"})";
  } else if (active_.contains(seen.token)) {
    // Only the active flag depends on the token; sub and client_id are fixed.
    answer = nlohmann::json{{"active", true}, {"sub", "operator"}, {"client_id", "console"}}.dump();
  } else {
    answer = R"({"active":false})";
  }
}

void FakeOidc::SetClient(std::string id, std::string secret) {
  std::lock_guard lock(mu_);
  clientId_ = std::move(id);
  clientSecret_ = std::move(secret);
}

void FakeOidc::AddActiveToken(std::string token) {
  std::lock_guard lock(mu_);
  active_.insert(std::move(token));
}

// Zero restores normal answers, because serve tests failStatus_ != 0.
void FakeOidc::FailIntrospection(int status) {
  std::lock_guard lock(mu_);
  failStatus_ = status;
}

void FakeOidc::OmitTokenEndpoint() {
  std::lock_guard lock(mu_);
  omitTokenEndpoint_ = true;
}

void FakeOidc::AnnounceIssuer(std::string issuer) {
  std::lock_guard lock(mu_);
  announcedIssuer_ = std::move(issuer);
}

// Returns a copy, so the test can read it while the server keeps appending.
std::vector<OidcRequest> FakeOidc::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeOidc::IntrospectionCount() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  // Counts by path alone, so any method on the introspection path counts, including the GET that
  // got 404.
  for (const auto& r : requests_) n += r.path == introspectionPath ? 1 : 0;
  return n;
}

// Only the log is cleared; the client, active tokens and discovery settings stay.
void FakeOidc::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace skyvane::testing
