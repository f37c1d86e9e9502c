#pragma once

// Outbound HTTP on libcurl. Every call has a time limit and a limit on the answer's size, and a
// stop token ends it early; SSL_CERT_FILE, when set, names the certificate authorities to trust.
// Certificates are always verified. Answers come plain or gzip-compressed: any other encoding
// is refused, and the size limit counts the bytes after decompression, so a small compressed
// answer cannot expand without bound. A request that names its own Accept-Encoding gets the
// answer's bytes undecoded, whatever their coding.

#include <chrono>
#include <cstddef>
#include <stop_token>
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
  // Most bytes of the answer's body once decoded; a longer answer fails as TooLarge. Callers
  // set it to what their peer can sensibly send.
  std::size_t max_body_bytes = std::size_t{1} << 20;
  std::stop_token stop;  // ends the exchange at once; the call then fails as Cancelled
};

struct ClientResponse {
  int status = 0;
  HeaderList headers;
  std::string body;

  // First header of that name (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
};

// Transport failures are errors (kinds: TimedOut for the time limit, Cancelled for the stop token,
// TooLarge for the size limit, Protocol for an encoding other than identity or gzip); any HTTP
// status is a response.
Result<ClientResponse> Do(const ClientRequest& request);

}  // namespace skyvane::http
