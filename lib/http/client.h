#pragma once

// Outbound HTTP on libcurl. Every call has a time limit; SSL_CERT_FILE, when set, names the
// certificate authorities to trust. Certificates are always verified.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // the whole exchange
  // PEM bundle of trusted certificate authorities (SSL_CERT_FILE); empty: the system's store.
  std::string ca_file;
};

struct ClientResponse {
  int status = 0;
  HeaderList headers;
  std::string body;

  // First header of that name (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
};

// Transport failures and the time limit are errors; any HTTP status is a response.
Result<ClientResponse> Do(const ClientRequest& request);

}  // namespace skyvane::http
