#pragma once

// The push client: one data-only message per activated device through the push service's HTTP
// v1 send endpoint, authorised by the service account's access token.
//
//   auto notifier = navari::SetupFirebase(config, db);   // reads the service account once
//   if (!notifier) return std::unexpected(notifier.error());   // start-up ends
//   (*notifier)->NotifyAlert(alert);
//
// Sending is bounded: one pool of a few sender threads serves every caller, each message has a
// time limit and each call a time budget, so a slow or dead push service delays an alert by
// seconds and never holds a refresh.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/config/config.h"
#include "base/database/mapper.h"
#include "base/navari/access_token.h"
#include "base/navari/messages.h"
#include "base/navari/notifier.h"
#include "lib/sync/task_pool.h"

namespace skyvane::navari {

struct FirebaseOptions {
  std::string apiUrl = "https://fcm.googleapis.com";  // FCM_API_URL
  std::string caFile;
  std::chrono::milliseconds messageTimeout{std::chrono::seconds(10)};
  // The longest one call spends sending; messages whose turn comes later are counted as
  // failures. A batch of 500 at the usual 50 ms per message takes about 3 s with 8 senders.
  std::chrono::milliseconds callBudget{std::chrono::seconds(30)};
  std::size_t senders = 8;      // messages in flight, process-wide
  std::size_t batchSize = 500;  // messages per batch (the push service's own batch limit)
  AccessTokens::Options token;
};

// What one batch achieved; logged as the "response" of "Successfully sent message".
struct BatchResult {
  struct Item {
    bool success = false;
    std::string messageId;  // the push service's name for the message
    std::string error;
    bool serviceFailure = false;  // the service, not the device, failed
  };
  int successCount = 0;
  int failureCount = 0;
  std::vector<Item> responses;

  std::string Json() const;
};

class FirebaseNotifier : public Notifier {
 public:
  FirebaseNotifier(database::DbMap& db, ServiceAccount account, FirebaseOptions options);

  Status NotifyAlert(const database::AlertEntry& alert) override;
  Status NotifyUpdates(const database::Server& server, int updateCount) override;
  Status NotifyUpdateFailure(const database::Server& server) override;
  Status NotifyUpdateSuccess(const database::Server& server) override;
  sync::TaskPool::Load PushLoad() const override { return senders_.Current(); }

  // Sends `data` to every activated device, in batches of at most batchSize. No device is no
  // failure. An error when the devices cannot be read, no access token can be had, or the push
  // service failed every message of a batch; a device that refuses its message is only counted,
  // and unpaired when the service says its registration is gone.
  Status notifyNavaris(const DataMap& data);

 private:
  Result<BatchResult> sendBatch(std::span<const std::string> tokens, const DataMap& data,
                                std::chrono::steady_clock::time_point deadline);
  BatchResult::Item sendOne(const std::string& deviceToken, const DataMap& data,
                            const std::string& accessToken,
                            std::chrono::steady_clock::time_point deadline);
  // Unpairs a device whose registration the push service reports gone: an uninstalled app's
  // token is no credential any more, and no later notice is sent to it.
  void forget(const std::string& deviceToken);

  database::DbMap& db_;
  const std::string sendUrl_;
  const FirebaseOptions options_;
  AccessTokens tokens_;
  sync::TaskPool senders_;
};

// Reads GOOGLE_APPLICATION_CREDENTIALS and builds the client for FCM_API_URL. A missing or
// unusable document is the error; the process does not run without push messaging.
Result<std::unique_ptr<FirebaseNotifier>> SetupFirebase(const config::Config& config,
                                                        database::DbMap& db);

}  // namespace skyvane::navari
