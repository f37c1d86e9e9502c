#include "tools/push-sim/push_service.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

namespace skyvane::pushsim {
namespace {

std::string base64UrlDecode(std::string_view text) {
  std::string b64(text);
  for (char& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (b64.size() % 4 != 0) b64.push_back('=');
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return "";
  std::size_t size = static_cast<std::size_t>(n);
  for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) --size;
  out.resize(size);
  return out;
}

// An error answer as the push service writes it, with its messaging error code in the details.
nlohmann::json fcmError(int code, const char* status, const char* errorCode) {
  return {{"error",
           {{"code", code},
            {"status", status},
            {"details", nlohmann::json::array(
                            {{{"@type", "type.googleapis.com/google.firebase.fcm.v1.FcmError"},
                              {"errorCode", errorCode}}})}}}};
}

std::string randomUrlSafe(std::size_t n) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    return "";
  }
  // 256 is a multiple of 64: every character is equally likely.
  for (char& c : bytes) c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  return bytes;
}

bool verifyRs256(EVP_PKEY* key, std::string_view input, std::string_view signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                          input.size()) == 1;
}

std::string formValue(std::string_view body, std::string_view name) {
  return http::QueryValues::Parse(body).Get(name);
}

void answerJson(http::ResponseWriter& w, int status, const nlohmann::json& doc) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(doc.dump());
}

}  // namespace

PushService::PushService(std::shared_ptr<EVP_PKEY> publicKey, std::string clientEmail)
    : publicKey_(std::move(publicKey)), clientEmail_(std::move(clientEmail)) {}

PushService::~PushService() {
  std::lock_guard lock(mu_);
  closing_ = true;
  changed_.notify_all();
}

void PushService::Handle(http::Request& r, http::ResponseWriter& w) {
  constexpr std::string_view prefix = "/v1/projects/";
  constexpr std::string_view suffix = "/messages:send";
  if (r.method == "POST" && r.path == "/token") return token(r, w);
  if (r.method == "POST" && r.path.starts_with(prefix) && r.path.ends_with(suffix)) {
    std::string project =
        r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size());
    return send(r, w, project);
  }
  answerJson(w, 404, {{"error", {{"code", 404}, {"status", "NOT_FOUND"}}}});
}

Status PushService::checkAssertion(const std::string& assertion) const {
  const auto first = assertion.find('.');
  const auto second = assertion.find('.', first == std::string::npos ? 0 : first + 1);
  if (first == std::string::npos || second == std::string::npos) return Fail("not a JWT");
  auto header = nlohmann::json::parse(base64UrlDecode(assertion.substr(0, first)), nullptr, false);
  auto claims = nlohmann::json::parse(
      base64UrlDecode(assertion.substr(first + 1, second - first - 1)), nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "RS256") return Fail("alg is not RS256");
  if (!verifyRs256(publicKey_.get(), std::string_view(assertion).substr(0, second),
                   base64UrlDecode(assertion.substr(second + 1)))) {
    return Fail("bad signature");
  }
  if (!claims.is_object() || claims.value("iss", "") != clientEmail_) return Fail("wrong iss");
  if (claims.value("scope", "").find("firebase.messaging") == std::string::npos) {
    return Fail("wrong scope");
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (!claims.contains("exp") || !claims["exp"].is_number_integer() ||
      claims["exp"].get<long long>() < now) {
    return Fail("expired");
  }
  return {};
}

void PushService::token(http::Request& r, http::ResponseWriter& w) {
  const std::string grant = formValue(r.body, "grant_type");
  Status checked = grant == "urn:ietf:params:oauth:grant-type:jwt-bearer"
                       ? checkAssertion(formValue(r.body, "assertion"))
                       : Fail("unsupported grant_type");
  std::unique_lock lock(mu_);
  ++tokenRequests_;
  if (!checked) {
    ++rejectedAssertions_;
    lock.unlock();
    return answerJson(w, 400,
                      {{"error", "invalid_grant"}, {"error_description", checked.error().Text()}});
  }
  std::string accessToken =
      "ya29.sim-" + std::to_string(tokenRequests_) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  issued_.insert(accessToken);
  lock.unlock();
  answerJson(w, 200,
             {{"access_token", accessToken}, {"expires_in", 3599}, {"token_type", "Bearer"}});
}

void PushService::send(http::Request& r, http::ResponseWriter& w, const std::string& project) {
  std::unique_lock lock(mu_);
  ++sendRequests_;
  const std::string auth = r.Header("Authorization");
  if (!auth.starts_with("Bearer ") || !issued_.contains(auth.substr(7))) {
    lock.unlock();
    return answerJson(w, 401, {{"error", {{"code", 401}, {"status", "UNAUTHENTICATED"}}}});
  }
  switch (mode_) {
    case SendMode::Refuse:
      lock.unlock();
      return answerJson(w, 503, {{"error", {{"code", 503}, {"status", "UNAVAILABLE"}}}});
    case SendMode::Garbage:
      lock.unlock();
      w.WriteHeader(200);
      w.Write("<html>upstream hiccup");
      return;
    case SendMode::Hang:
      changed_.wait(lock, r.stop, [&] { return closing_ || mode_ != SendMode::Hang; });
      return;
    case SendMode::NotFound:
      lock.unlock();
      return answerJson(w, 404, {{"error", {{"code", 404}, {"status", "NOT_FOUND"}}}});
    case SendMode::Deliver:
      break;
  }
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("message") || !body["message"].is_object()) {
    lock.unlock();
    return answerJson(w, 400, {{"error", {{"code", 400}, {"status", "INVALID_ARGUMENT"}}}});
  }
  const auto& message = body["message"];
  PushMessage pushed{.project = project, .token = message.value("token", ""), .data = {}};
  pushed.dataOnly = message.size() == 2 && message.contains("data");
  if (message.contains("data") && message["data"].is_object()) {
    for (const auto& [key, value] : message["data"].items()) {
      pushed.data[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
  if (pushed.token.empty()) {
    lock.unlock();
    return answerJson(w, 400, fcmError(400, "INVALID_ARGUMENT", "INVALID_ARGUMENT"));
  }
  if (unregistered_.contains(pushed.token)) {
    lock.unlock();
    return answerJson(w, 404, fcmError(404, "NOT_FOUND", "UNREGISTERED"));
  }
  messages_.push_back(pushed);
  const std::string name = "projects/" + project + "/messages/" + std::to_string(messages_.size());
  auto callback = onMessage_;
  changed_.notify_all();
  lock.unlock();
  if (callback) callback(pushed);
  answerJson(w, 200, {{"name", name}});
}

void PushService::SetSendMode(SendMode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
  changed_.notify_all();
}

void PushService::Unregister(const std::string& deviceToken) {
  std::lock_guard lock(mu_);
  unregistered_.insert(deviceToken);
}

void PushService::OnMessage(std::function<void(const PushMessage&)> callback) {
  std::lock_guard lock(mu_);
  onMessage_ = std::move(callback);
}

std::vector<PushMessage> PushService::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<PushMessage> PushService::WaitForMessages(std::size_t count,
                                                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
  return messages_;
}

int PushService::TokenRequests() const {
  std::lock_guard lock(mu_);
  return tokenRequests_;
}

int PushService::RejectedAssertions() const {
  std::lock_guard lock(mu_);
  return rejectedAssertions_;
}

int PushService::SendRequests() const {
  std::lock_guard lock(mu_);
  return sendRequests_;
}

Result<std::shared_ptr<EVP_PKEY>> PublicKeyOf(const std::string& privateKeyPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), &BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return Fail("not a PEM private key");
  // Verification only needs the public half; keeping the pair is simpler and as safe here.
  return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

Result<std::string> NewRsaKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  if (!key) return Fail("cannot generate an RSA key");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail("cannot write the RSA key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string ServiceAccountDocument(const std::string& projectId, const std::string& clientEmail,
                                   const std::string& tokenUri, const std::string& privateKeyPem) {
  return nlohmann::json{{"type", "service_account"},   {"project_id", projectId},
                        {"private_key_id", "local"},   {"private_key", privateKeyPem},
                        {"client_email", clientEmail}, {"token_uri", tokenUri}}
      .dump(2);
}

std::string NewDeviceToken() { return randomUrlSafe(22) + ":APA91b" + randomUrlSafe(134); }

}  // namespace skyvane::pushsim
