#pragma once

// Tells the paired phones about alerts, pending updates and unattended-update outcomes. One
// notifier per process, shared by every task that raises an alert or an update notice; it must
// be safe for concurrent use. Each call reads the active device tokens afresh and sends one
// data-only message per device.
//
// Callers log a returned error themselves; the notifier never throws.

#include "base/database/models_metrics.h"
#include "base/database/models_server.h"
#include "lib/error/error.h"
#include "lib/sync/task_pool.h"

namespace skyvane::navari {

class Notifier {
 public:
  virtual ~Notifier() = default;

  // An alert as stored; its server is read by the alert's server id.
  virtual Status NotifyAlert(const database::AlertEntry& alert) = 0;
  // `updateCount` new pending updates on `server`.
  virtual Status NotifyUpdates(const database::Server& server, int updateCount) = 0;
  // The outcome of an unattended update of `server`.
  virtual Status NotifyUpdateFailure(const database::Server& server) = 0;
  virtual Status NotifyUpdateSuccess(const database::Server& server) = 0;

  // Push messages waiting for a sender, and being sent, right now (for the metrics).
  virtual sync::TaskPool::Load PushLoad() const { return {}; }
};

}  // namespace skyvane::navari
