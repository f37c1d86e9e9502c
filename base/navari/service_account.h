#pragma once

// The push service's service-account document: who this server is at the push service, and the
// key it signs its token requests with. The key stays in memory and never appears in a log line,
// an error text or an answer.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::navari {

struct ServiceAccount {
  std::string projectId;
  std::string clientEmail;
  std::string tokenUri;
  std::shared_ptr<EVP_PKEY> privateKey;  // RSA
};

// Parses the JSON document (type "service_account" with project_id, client_email, token_uri and
// a PEM private_key). Errors name the missing or bad member, never the key itself.
Result<ServiceAccount> ParseServiceAccount(std::string_view document);

// Reads and parses the document at `path`.
Result<ServiceAccount> ReadServiceAccount(const std::string& path);

}  // namespace skyvane::navari
