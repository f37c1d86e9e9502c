#include "base/navari/firebase.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/database/navari.h"
#include "base/logging/logging.h"
#include "lib/http/client.h"

namespace skyvane::navari {
namespace {

// Waits for the messages one call handed to the shared sender pool.
class Countdown {
 public:
  explicit Countdown(std::size_t n) : left_(n) {}
  void Done() {
    std::lock_guard lock(mu_);
    if (--left_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t left_;
};

std::string trimSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// What the push service says in an error answer: its status ("NOT_FOUND", "INVALID_ARGUMENT")
// and the messaging error code of its details ("UNREGISTERED"), each empty when not given.
struct ServiceError {
  std::string status;
  std::string errorCode;
};

ServiceError serviceError(const std::string& body) {
  ServiceError out;
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("error") || !doc["error"].is_object()) return out;
  const auto& error = doc["error"];
  if (error.contains("status") && error["status"].is_string()) {
    out.status = error["status"].get<std::string>();
  }
  if (error.contains("details") && error["details"].is_array()) {
    for (const auto& detail : error["details"]) {
      if (detail.is_object() && detail.contains("errorCode") && detail["errorCode"].is_string()) {
        out.errorCode = detail["errorCode"].get<std::string>();
      }
    }
  }
  return out;
}

// The registration is gone for good (the app was uninstalled or its data cleared): the push
// service answers 404 NOT_FOUND with the messaging error code UNREGISTERED. A 404 without that
// code (a wrong FCM_API_URL or project, a proxy) says nothing about the device and must not
// unpair the whole fleet of phones.
bool unregistered(const ServiceError& error) { return error.errorCode == "UNREGISTERED"; }

BatchResult::Item failed(std::string error, bool serviceFailure) {
  return {.success = false,
          .messageId = "",
          .error = std::move(error),
          .serviceFailure = serviceFailure};
}

}  // namespace

std::string BatchResult::Json() const {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : responses) {
    nlohmann::json one = {{"success", item.success}};
    if (item.success) one["messageId"] = item.messageId;
    if (!item.success) one["error"] = item.error;
    items.push_back(std::move(one));
  }
  return nlohmann::json{{"successCount", successCount},
                        {"failureCount", failureCount},
                        {"responses", std::move(items)}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FirebaseNotifier::FirebaseNotifier(database::DbMap& db, ServiceAccount account,
                                   FirebaseOptions options)
    : db_(db),
      sendUrl_(trimSlash(options.apiUrl) + "/v1/projects/" + account.projectId + "/messages:send"),
      options_(std::move(options)),
      tokens_(std::move(account), options_.token),
      // A batch queues at most one message per token.
      senders_(std::max<std::size_t>(1, options_.senders),
               std::max<std::size_t>(1, options_.batchSize)) {}

Status FirebaseNotifier::NotifyAlert(const database::AlertEntry& alert) {
  auto server = db_.Get<database::Server>(alert.serverId);
  if (!server) return std::unexpected(server.error());
  if (!*server) return Fail(ErrorKind::NotFound, "server " + alert.serverId + " not found");
  return notifyNavaris(AlertData(alert, **server));
}

Status FirebaseNotifier::NotifyUpdates(const database::Server& server, int updateCount) {
  return notifyNavaris(UpdatesData(server, updateCount));
}

Status FirebaseNotifier::NotifyUpdateFailure(const database::Server& server) {
  return notifyNavaris(UpdateFailureData(server));
}

Status FirebaseNotifier::NotifyUpdateSuccess(const database::Server& server) {
  return notifyNavaris(UpdateSuccessData(server));
}

Status FirebaseNotifier::notifyNavaris(const DataMap& data) {
  auto devices = database::GetActiveTokens(db_);
  if (!devices) {
    logging::Error("Failed to fetch active tokens", {{"error", devices.error()}});
    return std::unexpected(devices.error());
  }
  // Nobody paired yet is the normal state of a fresh installation, not a fault to alert on.
  if (devices->empty()) {
    logging::Info("No paired device to notify",
                  {{"type", data.contains("type") ? data.at("type") : ""}});
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.callBudget;
  const std::span<const std::string> all(*devices);
  std::optional<Error> firstError;
  for (std::size_t start = 0; start < all.size(); start += options_.batchSize) {
    auto batch = sendBatch(all.subspan(start, std::min(options_.batchSize, all.size() - start)),
                           data, deadline);
    // Later batches are still tried: their devices deserve the message as much.
    if (!batch) {
      if (!firstError) firstError = batch.error();
      continue;
    }
    logging::Info("Successfully sent message", {{"response", batch->Json()}});
  }
  if (firstError) return std::unexpected(*firstError);
  return {};
}

Result<BatchResult> FirebaseNotifier::sendBatch(std::span<const std::string> tokens,
                                                const DataMap& data,
                                                std::chrono::steady_clock::time_point deadline) {
  auto accessToken = tokens_.Get();
  if (!accessToken) return std::unexpected(accessToken.error());

  std::vector<BatchResult::Item> items(tokens.size());
  Countdown countdown(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    senders_.Submit([&, i] {
      try {
        items[i] = sendOne(tokens[i], data, *accessToken, deadline);
      } catch (const std::exception& e) {
        items[i] = failed(e.what(), true);
      }
      countdown.Done();  // always: the caller waits for every message
    });
  }
  countdown.Wait();

  BatchResult result;
  bool serviceFailed = true;
  for (auto& item : items) {
    (item.success ? result.successCount : result.failureCount)++;
    if (item.success || !item.serviceFailure) serviceFailed = false;
    result.responses.push_back(std::move(item));
  }
  if (serviceFailed) {
    logging::Warn("Failed to send message", {{"response", result.Json()}});
    return Fail(ErrorKind::Unavailable, "push service failed all " +
                                            std::to_string(result.failureCount) +
                                            " messages, first: " + result.responses.front().error);
  }
  return result;
}

BatchResult::Item FirebaseNotifier::sendOne(const std::string& deviceToken, const DataMap& data,
                                            const std::string& accessToken,
                                            std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds(0)) return failed("not sent: time limit reached", true);
  const nlohmann::json body = {{"message", {{"token", deviceToken}, {"data", data}}}};
  auto response = http::Do(http::ClientRequest{
      .method = "POST",
      .url = sendUrl_,
      .headers = {{"Authorization", "Bearer " + accessToken}, {"Content-Type", "application/json"}},
      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      .timeout = std::min(options_.messageTimeout, left),
      .ca_file = options_.caFile,
      .max_body_bytes = MaxServiceAnswerBytes});
  if (!response) return failed(response.error().Text(), true);
  if (response->status == 401) tokens_.Invalidate();
  if (response->status != 200) {
    const ServiceError service = serviceError(response->body);
    std::string error = "status " + std::to_string(response->status);
    if (!service.status.empty()) error += " " + service.status;
    if (!service.errorCode.empty() && service.errorCode != service.status) {
      error += " " + service.errorCode;
    }
    if (unregistered(service)) forget(deviceToken);
    // 400 and 404 are the push service's verdict on this device's token.
    const bool deviceRefused = response->status == 400 || response->status == 404;
    return failed(std::move(error), !deviceRefused);
  }
  auto doc = nlohmann::json::parse(response->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("name") || !doc["name"].is_string()) {
    return failed("unreadable answer", true);
  }
  return {.success = true,
          .messageId = doc["name"].get<std::string>(),
          .error = "",
          .serviceFailure = false};
}

void FirebaseNotifier::forget(const std::string& deviceToken) {
  // The token is a credential and stays out of the log.
  if (auto removed = database::DeleteNavariDeviceByToken(db_, deviceToken); !removed) {
    logging::Warn("Failed to remove unregistered device", {{"error", removed.error()}});
    return;
  }
  logging::Info("Removed a device the push service no longer knows");
}

Result<std::unique_ptr<FirebaseNotifier>> SetupFirebase(const config::Config& config,
                                                        database::DbMap& db) {
  auto account = ReadServiceAccount(config.push.credentialsFile);
  if (!account) return Fail("push messaging", account.error());
  if (config.push.apiUrl.empty()) return Fail(ErrorKind::InvalidInput, "FCM_API_URL is empty");
  FirebaseOptions options;
  options.apiUrl = config.push.apiUrl;
  options.caFile = config.sslCertFile;
  options.token.caFile = config.sslCertFile;
  return std::make_unique<FirebaseNotifier>(db, std::move(*account), std::move(options));
}

}  // namespace skyvane::navari
