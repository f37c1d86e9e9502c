#include "lib/http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/http/headers.h"
#include "lib/text/text.h"

namespace skyvane::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init is not thread-safe; the first request runs it once for the process.
bool initCurl() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// What the callbacks of one transfer share. A callback that ends the transfer says why here;
// curl itself only reports that a callback refused.
bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return true;
  }
  return false;
}

struct Transfer {
  const ClientRequest& request;
  ClientResponse response;
  std::optional<Error> refusal;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // curl hands over decoded bytes, so this bounds what a compressed answer expands to.
  if (t.response.body.size() + n > t.request.max_body_bytes) {
    t.refusal = Error(ErrorKind::TooLarge,
                      fmt::format("answer body larger than {} bytes", t.request.max_body_bytes));
    return 0;
  }
  t.response.body.append(data, n);
  return n;
}

// Identity and gzip only: other codings would be decoded by curl without our choosing them.
bool acceptedEncoding(std::string_view coding) {
  coding = text::TrimSpace(coding);
  return coding.empty() || EqualFold(coding, "identity") || EqualFold(coding, "gzip") ||
         EqualFold(coding, "x-gzip");
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  HeaderList& headers = t.response.headers;
  std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, for instance) starts a new set of headers.
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(text::TrimSpace(line.substr(0, colon)));
    std::string value(text::TrimSpace(line.substr(colon + 1)));
    // A caller that names its own Accept-Encoding gets the answer's bytes as sent, undecoded.
    if (EqualFold(name, "Content-Encoding") && !hasHeader(t.request.headers, "Accept-Encoding") &&
        !acceptedEncoding(value)) {
      t.refusal =
          Error(ErrorKind::Protocol, fmt::format("unsupported content encoding '{}'", value));
      return 0;
    }
    headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

// Called by curl while the transfer runs, also while it waits for the peer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.request.stop.stop_requested()) return 0;
  t.refusal = Error(ErrorKind::Cancelled, "cancelled");
  return 1;
}

Error transferError(const ClientRequest& request, CURLcode code, const Transfer& t) {
  const std::string what = fmt::format("{} {}", request.method, request.url);
  if (t.refusal) return Error(what, *t.refusal);
  const ErrorKind kind =
      code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Unknown;
  return Error(kind, fmt::format("{}: {}", what, curl_easy_strerror(code)));
}

Result<curl_slist*> buildHeaderList(const ClientRequest& request) {
  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return Fail(fmt::format("invalid header field '{}'", name));
    }
    // "Name;" is curl's way to send a header with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return Fail("out of memory");
  }
  // Servers that ignore Expect would otherwise cost a one-second wait on larger bodies.
  if (!hasHeader(request.headers, "Expect") && !add("Expect:")) return Fail("out of memory");
  return list.release();
}

}  // namespace

std::string ClientResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

Result<ClientResponse> Do(const ClientRequest& request) {
  if (!initCurl()) return Fail("curl_global_init failed");
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Fail("curl_easy_init failed");
  auto header_list = buildHeaderList(request);
  if (!header_list) return std::unexpected(header_list.error());
  std::unique_ptr<curl_slist, ListDeleter> headers(*header_list);

  if (request.stop.stop_requested()) {
    return Fail(ErrorKind::Cancelled, fmt::format("{} {}: cancelled", request.method, request.url));
  }
  Transfer transfer{.request = request, .response = {}, .refusal = std::nullopt};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, request.timeout.count())));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!hasHeader(request.headers, "Accept-Encoding")) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return std::unexpected(transferError(request, code, transfer));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

}  // namespace skyvane::http
