#include "base/navari/service_account.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace skyvane::navari {
namespace {

Result<std::string> member(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return Fail(ErrorKind::InvalidInput, std::string("service account: ") + name + " is missing");
  }
  return it->get<std::string>();
}

Result<std::shared_ptr<EVP_PKEY>> readKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return Fail("service account: out of memory");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) {
    return Fail(ErrorKind::InvalidInput, "service account: private_key is not a PEM private key");
  }
  std::shared_ptr<EVP_PKEY> owned(key, &EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    return Fail(ErrorKind::InvalidInput, "service account: private_key is not an RSA key");
  }
  return owned;
}

}  // namespace

Result<ServiceAccount> ParseServiceAccount(std::string_view document) {
  auto doc = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(ErrorKind::InvalidInput, "service account: not a JSON object");
  }
  auto type = member(doc, "type");
  if (!type) return std::unexpected(type.error());
  if (*type != "service_account") {
    return Fail(ErrorKind::InvalidInput, "service account: type is not \"service_account\"");
  }
  ServiceAccount account;
  for (auto [name, field] : {std::pair{"project_id", &account.projectId},
                             std::pair{"client_email", &account.clientEmail},
                             std::pair{"token_uri", &account.tokenUri}}) {
    auto value = member(doc, name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  auto pem = member(doc, "private_key");
  if (!pem) return std::unexpected(pem.error());
  auto key = readKey(*pem);
  if (!key) return std::unexpected(key.error());
  account.privateKey = std::move(*key);
  return account;
}

Result<ServiceAccount> ReadServiceAccount(const std::string& path) {
  if (path.empty()) {
    return Fail(ErrorKind::InvalidInput, "GOOGLE_APPLICATION_CREDENTIALS is not set");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(ErrorKind::NotFound, "service account: cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  auto account = ParseServiceAccount(text.str());
  if (!account) return Fail(path, account.error());
  return account;
}

}  // namespace skyvane::navari
