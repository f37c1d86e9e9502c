#include "lib/k8s/client.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/http/client.h"

namespace skyvane::k8s {
namespace {

// An answer echoes the object or carries a Status; either is a few KiB.
constexpr std::size_t maxAnswerBytes = std::size_t{1} << 20;
// The API's message names fields and values of the document; enough of it to act on.
constexpr std::size_t maxMessageChars = 512;

ErrorKind kindOf(int status) {
  switch (status) {
    case 404:
      return ErrorKind::NotFound;
    case 409:
      return ErrorKind::Conflict;
    case 400:
    case 422:
      return ErrorKind::InvalidInput;
    case 429:
      return ErrorKind::Unavailable;
    default:
      return status >= 500 ? ErrorKind::Unavailable : ErrorKind::Unknown;
  }
}

// "409 AlreadyExists: cronjobs.batch \"x\" already exists" from the API's Status document, or
// the status code alone when the body is none.
std::string describe(const http::ClientResponse& response) {
  const auto status = nlohmann::json::parse(response.body, nullptr, false);
  std::string reason;
  std::string message;
  if (status.is_object()) {
    if (auto r = status.find("reason"); r != status.end() && r->is_string()) reason = *r;
    if (auto m = status.find("message"); m != status.end() && m->is_string()) message = *m;
  }
  if (message.size() > maxMessageChars) message.resize(maxMessageChars);
  std::string text = std::to_string(response.status);
  if (!reason.empty()) text += " " + reason;
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace

Result<Client> Client::New(ClusterConfig config) {
  // Only TLS: the token must never travel in the clear.
  if (!config.server.starts_with("https://")) {
    return Fail(ErrorKind::InvalidInput, "the API server address is not an https URL");
  }
  if (config.token.empty()) return Fail(ErrorKind::InvalidInput, "no bearer token");
  return Client(std::move(config));
}

CronJobClient Client::CronJobs(std::string ns) const {
  return CronJobClient(config_, std::move(ns));
}

Status CronJobClient::Create(const std::string& document, std::stop_token stop) const {
  return send("POST", "", document, std::move(stop));
}

Status CronJobClient::Replace(std::string_view name, const std::string& document,
                              std::stop_token stop) const {
  return send("PUT", name, document, std::move(stop));
}

Status CronJobClient::Delete(std::string_view name, std::stop_token stop) const {
  return send("DELETE", name, "", std::move(stop));
}

Status CronJobClient::send(std::string method, std::string_view name, const std::string& body,
                           std::stop_token stop) const {
  // Names end up in the path: only what Kubernetes itself accepts as a name goes there.
  if (!IsDnsLabel(namespace_)) return Fail(ErrorKind::InvalidInput, "invalid namespace");
  if (!name.empty() && !IsDnsSubdomain(name)) {
    return Fail(ErrorKind::InvalidInput, "invalid CronJob name");
  }
  std::string url =
      fmt::format("{}/apis/batch/v1/namespaces/{}/cronjobs", config_.server, namespace_);
  if (!name.empty()) url += fmt::format("/{}", name);
  http::ClientRequest request{
      .method = std::move(method),
      .url = std::move(url),
      .headers = {{"Authorization", "Bearer " + config_.token}, {"Accept", "application/json"}},
      .body = body,
      .timeout = config_.requestTimeout,
      .ca_file = config_.caFile,
      .max_body_bytes = maxAnswerBytes,
      .stop = std::move(stop)};
  if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  auto response = http::Do(request);
  if (!response) return std::unexpected(response.error());
  if (response->status >= 200 && response->status < 300) return {};
  const std::string what = name.empty() ? "cronjobs" : fmt::format("cronjob {}", name);
  return Fail(kindOf(response->status),
              fmt::format("{} {}: {}", request.method, what, describe(*response)));
}

}  // namespace skyvane::k8s
