/*
 * A jthread subscribes to the change channel and reads and follows all stored containers once per
 * subscription and again on each notice. It subscribes again after a lost subscription, or after a
 * five-second pause when subscribing fails. The stop token ends both loops.
 */
#include "base/background/recurring_watch.h"

#include <chrono>
#include <string>

#include "base/database/recurring_container.h"
#include "base/logging/logging.h"
#include "lib/sync/stop.h"

namespace skyvane::background {
namespace {

constexpr auto retryAfter = std::chrono::seconds(5);
// Waits end now and then only so a quiet channel is looked at again; nothing is lost meanwhile.
constexpr auto quietWait = std::chrono::minutes(1);

}  // namespace

void RecurringContainerWatch::Start() {
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void RecurringContainerWatch::Stop() {
  watcher_.request_stop();
  // Joining after request_stop waits for the thread to leave its loop, so no follow runs once Stop
  // returns; a second Stop skips the join.
  if (watcher_.joinable()) watcher_.join();
}

void RecurringContainerWatch::follow() {
  auto stored = database::GetAllRecurringContainers(db_);
  if (!stored) {
    logging::Warn("Failed to read recurring containers", {{"error", stored.error()}});
    return;
  }
  schedules_.Follow(*stored);
}

void RecurringContainerWatch::watch(std::stop_token stop) {
  const std::string channel(RecurringContainerChannel);
  while (!stop.stop_requested()) {
    auto subscription = listener_.Subscribe(channel, stop);
    if (!subscription) {
      if (stop.stop_requested()) break;
      logging::Warn("Failed to listen for recurring container changes",
                    {{"error", subscription.error()}});
      sync::SleepFor(retryAfter, stop);
      continue;
    }
    // Changes made while nobody listened are read now.
    follow();
    while (!stop.stop_requested()) {
      auto notice = subscription->Wait(stop, quietWait);
      if (!notice) {
        logging::Warn("Lost the recurring container change notices", {{"error", notice.error()}});
        break;
      }
      // A wait that ends without a notice yields false and only goes round the loop again.
      if (*notice) follow();
    }
  }
}

}  // namespace skyvane::background
