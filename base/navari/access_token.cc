#include "base/navari/access_token.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "lib/http/client.h"
#include "lib/text/base64.h"

namespace skyvane::navari {
namespace {

Result<std::string> signSha256(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return Fail("cannot sign the token request");
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail("cannot sign the token request");
  }
  signature.resize(size);
  return signature;
}

std::string formEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

Result<std::string> SignAssertion(const ServiceAccount& account, std::string_view scope,
                                  std::chrono::system_clock::time_point now) {
  const auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  const nlohmann::json claims = {{"iss", account.clientEmail},
                                 {"scope", scope},
                                 {"aud", account.tokenUri},
                                 {"iat", iat},
                                 {"exp", iat + 3600}};
  const std::string signingInput =
      text::Base64Url(header.dump()) + "." + text::Base64Url(claims.dump());
  auto signature = signSha256(account.privateKey.get(), signingInput);
  if (!signature) return std::unexpected(signature.error());
  return signingInput + "." + text::Base64Url(*signature);
}

AccessTokens::AccessTokens(ServiceAccount account, Options options)
    : account_(std::move(account)), options_(std::move(options)) {}

Result<std::string> AccessTokens::Get() {
  std::lock_guard lock(mu_);
  if (!token_.empty() && std::chrono::steady_clock::now() + options_.refreshMargin < expires_) {
    return token_;
  }
  const auto now = std::chrono::steady_clock::now();
  if (lastFailure_ && now < retryAfter_) return std::unexpected(*lastFailure_);
  auto token = exchange();
  if (!token) {
    lastFailure_ = token.error();
    retryAfter_ = now + options_.retryAfterFailure;
  } else {
    lastFailure_.reset();
  }
  return token;
}

void AccessTokens::Invalidate() {
  std::lock_guard lock(mu_);
  token_.clear();
}

Result<std::string> AccessTokens::exchange() {
  auto assertion = SignAssertion(account_, MessagingScope, std::chrono::system_clock::now());
  if (!assertion) return std::unexpected(assertion.error());
  const auto started = std::chrono::steady_clock::now();
  auto response = http::Do(http::ClientRequest{
      .method = "POST",
      .url = account_.tokenUri,
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = "grant_type=" + formEscape("urn:ietf:params:oauth:grant-type:jwt-bearer") +
              "&assertion=" + *assertion,
      .timeout = options_.timeout,
      .ca_file = options_.caFile,
      .max_body_bytes = MaxServiceAnswerBytes});
  if (!response) return Fail(ErrorKind::Unavailable, "push token request failed", response.error());
  // The answer's body is not quoted in the error: it may echo what was sent.
  if (response->status != 200) {
    return Fail(ErrorKind::Unavailable,
                "push token request refused with status " + std::to_string(response->status));
  }
  auto doc = nlohmann::json::parse(response->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("access_token") ||
      !doc["access_token"].is_string() || doc["access_token"].get<std::string>().empty()) {
    return Fail(ErrorKind::Protocol, "push token answer holds no access_token");
  }
  long long expiresIn = 3600;
  if (auto it = doc.find("expires_in"); it != doc.end() && it->is_number_integer()) {
    expiresIn = it->get<long long>();
  }
  token_ = doc["access_token"].get<std::string>();
  expires_ = started + std::chrono::seconds(expiresIn);
  return token_;
}

}  // namespace skyvane::navari
